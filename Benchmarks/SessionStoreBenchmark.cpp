// The session store on a long session and on a project of many sessions; the
// comparisons with cat and python3 are made by Benchmarks/session_store.sh.
//
//   SessionStoreBenchmark generate <folder>   the long session (33,509 messages,
//                                             about 183 MB) and 1,000 sessions to list
//   SessionStoreBenchmark load <folder>       seconds to load the long session, peak KiB
//   SessionStoreBenchmark list <folder>       seconds to list the 1,000 sessions
//   SessionStoreBenchmark append <folder>     median seconds of one append at 100 and at
//                                             30,000 messages, and their ratio
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace zephra;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t longSessionMessages = 33509;
constexpr std::size_t listedSessions = 1000;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Source-like text with the quotes, backslashes, slashes and line ends that
// tool output is full of.
std::string toolOutput(std::size_t bytes, std::size_t seed)
{
    static const std::vector<std::string> lines {
        "    if (auto found = cache.find(key); found != cache.end()) return found->second; // \"hit\"\n",
        "src/Sources/ZephraCodeKit/Sessions/SessionStore.cpp:214:    writer.key(\"timestamp\").string(entry.timestamp);\n",
        "\tprintf(\"%s\\n\", path.c_str()); /* é, ç, ã */\n",
        "drwxr-xr-x  4 user user  4096 Mar  1 14:05 build/test/Tests\n",
        "  - [ ] check the \\\"escaped\\\" case and C:\\\\Windows\\\\path\n",
    };
    std::string text;
    text.reserve(bytes + 128);
    for (std::size_t i = seed; text.size() < bytes; ++i)
        text += lines[i % lines.size()];
    text.resize(bytes);
    return text;
}

// One turn is a prompt, an answer with a tool call, and the tool's result;
// results run from 1 KB to 40 KB.
Message messageAt(std::size_t index)
{
    static const std::size_t resultSizes[] { 900, 3600, 7300, 11000, 18300, 36600, 26500 };
    std::size_t turn = index / 3;
    switch (index % 3) {
    case 0:
        return Message::user("Please look at step " + std::to_string(turn) + " of the build and fix what fails in src/main.cpp");
    case 1:
        return Message { Role::assistant,
            { TextBlock { "I will read the file first." },
                ToolUseBlock { "toolu_" + std::to_string(turn), "Read",
                    JSONValue::object({ { "file_path", "/home/user/project/src/file" + std::to_string(turn % 97) + ".cpp" },
                        { "offset", static_cast<double>(turn % 400) }, { "limit", 2000 } }) } },
            std::nullopt };
    default:
        return Message { Role::user,
            { ToolResultBlock { "toolu_" + std::to_string(turn), toolOutput(resultSizes[turn % 7], turn), false } },
            std::nullopt };
    }
}

SessionStore longStore(const fs::path& folder) { return SessionStore(folder / "projects", "/home/user/long project"); }
SessionStore listStore(const fs::path& folder) { return SessionStore(folder / "projects", "/home/user/many sessions"); }

int generate(const fs::path& folder)
{
    auto store = longStore(folder);
    std::vector<Message> batch;
    for (std::size_t i = 0; i < longSessionMessages; ++i) {
        batch.push_back(messageAt(i));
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
                                          : messageAt(s * 30 + i % 3));
        many.append(messages, "session-" + std::to_string(s));
        if (s % 3 == 0)
            many.rename("session-" + std::to_string(s), "Sessão " + std::to_string(s));
    }
    auto appendStore = SessionStore(folder / "projects", "/home/user/appends");
    std::vector<Message> small;
    for (std::size_t i = 0; i < 30000; ++i)
        small.push_back(Message::user("message " + std::to_string(i)));
    appendStore.append(std::vector<Message>(small.begin(), small.begin() + 100), "hundred");
    appendStore.append(small, "thirty-thousand");
    std::printf("%s\n", longStore(folder).fileURL("long").c_str());
    std::printf("%s\n", listStore(folder).directory().c_str());
    return 0;
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int load(const fs::path& folder)
{
    auto store = longStore(folder);
    double start = now();
    auto loaded = store.load("long");
    double seconds = now() - start;
    if (loaded.messages.size() != longSessionMessages || !loaded.diagnostics.empty()) {
        std::fprintf(stderr, "loaded %zu messages, %zu diagnostics\n", loaded.messages.size(), loaded.diagnostics.size());
        return 1;
    }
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
    auto smallSize = sizeOf("hundred");
    auto largeSize = sizeOf("thirty-thousand");
    for (int i = 0; i < 200; ++i) {
        for (const char* id : { "hundred", "thirty-thousand" }) {
            double start = now();
            store.append({ Message::user("one more message " + std::to_string(i)) }, id);
            (id[0] == 'h' ? small : large).push_back(now() - start);
        }
    }
    fs::resize_file(store.fileURL("hundred"), smallSize);
    fs::resize_file(store.fileURL("thirty-thousand"), largeSize);
    std::printf("%.6f %.6f %.3f\n", median(small), median(large), median(large) / median(small));
    return 0;
}

}

int main(int argc, char** argv)
{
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
