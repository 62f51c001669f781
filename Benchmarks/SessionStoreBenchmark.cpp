// The session store on a long session and on a project of many sessions; the
// comparisons with cat and python3 are made by Benchmarks/session_store.sh.
//
//   SessionStoreBenchmark generate <folder>   the long session (33,509 messages,
//                                             about 183 MB) and 1,000 sessions to list
//   SessionStoreBenchmark load <folder>       seconds to load the long session, peak KiB
//   SessionStoreBenchmark list <folder>       seconds to list the 1,000 sessions
//   SessionStoreBenchmark append <folder>     median seconds of one append at 100 and at
//                                             30,000 messages, and their ratio
#include "LongSession.h"
#include "ProcessMemory.h"

#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>


using namespace zephra;
using benchmarks::peakKiB;
using zephra::benchmarks::longSessionMessages;
using zephra::benchmarks::toolOutput;
namespace fs = std::filesystem;

namespace {

// list exits with 1 unless exactly this many summaries come back.
constexpr std::size_t listedSessions = 1000;

double now()
{
    // Seconds on a steady clock. Only differences between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Both stores share the projects folder but use different project paths, keeping the long session
// apart from the many short ones.
SessionStore longStore(const fs::path& folder) { return SessionStore(folder / "projects", "/home/user/long project"); }
SessionStore listStore(const fs::path& folder) { return SessionStore(folder / "projects", "/home/user/many sessions"); }

int generate(const fs::path& folder)
{
    auto store = longStore(folder);
    std::vector<Message> batch;
    for (std::size_t i = 0; i < longSessionMessages; ++i) {
        batch.push_back(benchmarks::longSessionMessage(i));
        // Appends in batches of 300. The i + 1 check flushes the last, shorter batch.
        if (batch.size() == 300 || i + 1 == longSessionMessages) {
            store.append(batch, "long");
            batch.clear();
        }
    }
    auto many = listStore(folder);
    for (std::size_t s = 0; s < listedSessions; ++s) {
        std::vector<Message> messages;
        for (std::size_t i = 0; i < 30; ++i)
            messages.push_back(i % 3 == 2 ? Message { Role::user, { ToolResultBlock { "t", toolOutput(1500 + (s * 37 + i) % 3000, s), false } }, std::nullopt }
                                          : benchmarks::longSessionMessage(s * 30 + i % 3));
        many.append(messages, "session-" + std::to_string(s));
        // Sessions 0, 3, 6, … get a title, 334 of 1,000, so listing sees both titled and untitled
        // sessions.
        if (s % 3 == 0)
            many.rename("session-" + std::to_string(s), "Sessão " + std::to_string(s));
    }
    auto appendStore = SessionStore(folder / "projects", "/home/user/appends");
    std::vector<Message> small;
    for (std::size_t i = 0; i < 30000; ++i)
        small.push_back(Message::user("message " + std::to_string(i)));
    // Both sessions share the same first 100 messages. Only their lengths differ, 100 against
    // 30,000.
    appendStore.append(std::vector<Message>(small.begin(), small.begin() + 100), "hundred");
    appendStore.append(small, "thirty-thousand");
    // Prints the long session's file and the listed sessions' folder for the caller.
    std::printf("%s\n", longStore(folder).fileURL("long").c_str());
    std::printf("%s\n", listStore(folder).directory().c_str());
    return 0;
}

int load(const fs::path& folder)
{
    auto store = longStore(folder);
    double start = now();
    auto loaded = store.load("long");
    double seconds = now() - start;
    // A short load or any diagnostic fails the run with exit code 1 and prints no timing.
    if (loaded.messages.size() != longSessionMessages || !loaded.diagnostics.empty()) {
        std::fprintf(stderr, "loaded %zu messages, %zu diagnostics\n", loaded.messages.size(), loaded.diagnostics.size());
        return 1;
    }
    // The peak comes from getrusage, so it covers the whole process, not the load alone.
    std::printf("%.4f %ld\n", seconds, peakKiB());
    return 0;
}

int list(const fs::path& folder)
{
    auto store = listStore(folder);
    double start = now();
    auto summaries = store.list();
    double seconds = now() - start;
    if (summaries.size() != listedSessions)
        return 1;
    std::printf("%.4f %ld\n", seconds, peakKiB());
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this is the upper middle value: with 200 samples, index 100.
    return values[values.size() / 2];
}

int append(const fs::path& folder)
{
    // Appends to both sessions, interleaved so a busy machine slows both alike;
    // the files are put back afterwards so runs repeat.
    auto store = SessionStore(folder / "projects", "/home/user/appends");
    std::vector<double> small;
    std::vector<double> large;
    auto sizeOf = [&](const char* id) { return fs::file_size(store.fileURL(id)); };
    // Sizes taken before appending, used below to cut the files back.
    auto smallSize = sizeOf("hundred");
    auto largeSize = sizeOf("thirty-thousand");
    for (int i = 0; i < 200; ++i) {
        for (const char* id : { "hundred", "thirty-thousand" }) {
            double start = now();
            store.append({ Message::user("one more message " + std::to_string(i)) }, id);
            (id[0] == 'h' ? small : large).push_back(now() - start);
        }
    }
    // Truncating to the saved sizes makes the next run start from the same files.
    fs::resize_file(store.fileURL("hundred"), smallSize);
    fs::resize_file(store.fileURL("thirty-thousand"), largeSize);
    std::printf("%.6f %.6f %.3f\n", median(small), median(large), median(large) / median(small));
    return 0;
}

}

int main(int argc, char** argv)
{
    // Exit code 2 covers a wrong argument count and, below, an unknown mode.
    if (argc != 3)
        return 2;
    std::string mode = argv[1];
    fs::path folder = argv[2];
    if (mode == "generate")
        return generate(folder);
    if (mode == "load")
        return load(folder);
    if (mode == "list")
        return list(folder);
    if (mode == "append")
        return append(folder);
    return 2;
}
