// The chat store's budgets, each beside its reference on the same data:
// opening a store of 2,000 chats (index, shelf and sidebar layout), loading a
// 5,000-message chat against python3's json.load of the same snapshot, and
// the text of a 300-page PDF (child process included) against pdftotext.
#include "ZephraChat/ChatAttachmentReader.h"
#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatShelf.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace zephra;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// One measured figure: the median wall time of its runs, and the median CPU
// time beside it (this thread's plus that of the children waited for, so a
// reference command and the PDF reader's child count too), which a busy
// machine does not inflate.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double cpuMilliseconds()
{
    timespec thread {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& value) { return static_cast<double>(value.tv_sec) * 1e3 + static_cast<double>(value.tv_usec) / 1e3; };
    return static_cast<double>(thread.tv_sec) * 1e3 + static_cast<double>(thread.tv_nsec) / 1e6
        + seconds(children.ru_utime) + seconds(children.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template<typename Body>
Timing measure(int runs, Body&& body)
{
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = cpuMilliseconds();
        const auto start = Steady::now();
        body();
        walls.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        cpus.push_back(cpuMilliseconds() - cpuStart);
    }
    return { median(walls), median(cpus) };
}

ChatEntry message(std::size_t index)
{
    ChatEntry entry;
    entry.id = "entry-" + std::to_string(index);
    entry.createdAt = Date::fromSecondsSinceReferenceDate(800000000.0 + static_cast<double>(index));
    entry.role = index % 2 ? ChatRole::assistant : ChatRole::user;
    entry.text = std::string(300, 'a' + static_cast<char>(index % 26));
    entry.history = "[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"" + entry.text + "\"}]}]";
    return entry;
}

std::string pdf(int pages)
{
    std::vector<std::string> objects { "<< /Type /Catalog /Pages 2 0 R >>", "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" };
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(4 + 2 * i) + " 0 R ";
        std::string content = "BT /F1 10 Tf 50 750 Td 12 TL";
        for (int line = 0; line < 50; ++line)
            content += " (Pagina " + std::to_string(i) + " linha " + std::to_string(line) + " com algum texto corrido para ler) '";
        content += " ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
            + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

Timing commandTiming(const std::string& command, int runs)
{
    return measure(runs, [&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
}

// python3's json.load of `file`, timed inside the interpreter (open and read
// included), so its start-up and any launcher in front of it stay out.
Timing pythonLoad(const fs::path& file, int runs)
{
    const std::string command = "python3 -c 'import json, sys, time\n"
                                "w, c = time.perf_counter(), time.process_time()\n"
                                "json.load(open(sys.argv[1]))\n"
                                "print((time.perf_counter() - w) * 1e3, (time.process_time() - c) * 1e3)' '"
        + file.string() + "'";
    std::vector<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        FILE* pipe = ::popen(command.c_str(), "r");
        double wall = 0, cpu = 0;
        if (!pipe || std::fscanf(pipe, "%lf %lf", &wall, &cpu) != 2)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
        if (pipe)
            ::pclose(pipe);
        walls.push_back(wall);
        cpus.push_back(cpu);
    }
    return { median(walls), median(cpus) };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const fs::path root = fs::temp_directory_path() / ("zephra-chat-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto quiet = [](const std::string&) {};

    // 2,000 chats of 4 messages each, with a shelf of pins and sections.
    const fs::path folder = root / "chats-acct";
    {
        ChatLocalStore store(folder, quiet);
        for (int chat = 0; chat < 2000; ++chat) {
            std::vector<ChatEntry> entries;
            for (std::size_t i = 0; i < 4; ++i)
                entries.push_back(message(i));
            store.save("chat-" + std::to_string(chat), "Conversa número " + std::to_string(chat),
                Date::fromSecondsSinceReferenceDate(800000000.0 + chat), entries, {});
        }
    }
    auto preferences = PreferencesStore::file(root / "preferences.json");
    {
        ChatShelf shelf(preferences);
        for (int section = 0; section < 10; ++section) {
            const auto id = shelf.createSection("Seção " + std::to_string(section));
            for (int chat = section * 20; chat < section * 20 + 20; ++chat)
                shelf.move("chat-" + std::to_string(chat), id);
        }
        for (int chat = 500; chat < 600; ++chat)
            shelf.togglePinned("chat-" + std::to_string(chat));
    }
    const Timing open = measure(20, [&] {
        auto local = std::make_shared<ChatLocalStore>(folder, quiet);
        auto store = ChatStore::make(std::nullopt, [](const std::string&, const std::string&) { return nullptr; },
            std::nullopt, "modelo", local);
        ChatShelf shelf(preferences);
        auto layout = shelf.layout(store->chats(), "");
        if (layout.recent.empty())
            std::abort();
    });
    std::printf("open 2000 chats (index, shelf, layout): %.2f ms, CPU %.2f ms (budget 50 ms)\n", open.wall, open.cpu);

    // One chat of 5,000 messages, compacted into its snapshot.
    const fs::path big = root / "big";
    {
        ChatLocalStore store(big, quiet);
        std::vector<ChatEntry> entries;
        for (std::size_t i = 0; i < 5000; ++i)
            entries.push_back(message(i));
        store.save("big-chat", "Longa", Date::fromSecondsSinceReferenceDate(1), entries, {});
    }
    const Timing load = measure(10, [&] {
        ChatLocalStore store(big, quiet);
        if (store.conversation("big-chat")->entries.size() != 5000)
            std::abort();
    });
    const std::string snapshot = (big / "big-chat.json").string();
    // Interpreter start-up is measured alone and taken off.
    const Timing python = pythonLoad(snapshot, 10);
    std::printf("load a 5000-message chat: %.2f ms, CPU %.2f ms; python3 json.load %.2f ms, CPU %.2f ms; ratio %.2f, CPU %.2f (budget 2)\n",
        load.wall, load.cpu, python.wall, python.cpu, load.wall / python.wall, load.cpu / python.cpu);

    // A 300-page PDF.
    const fs::path document = root / "pages.pdf";
    std::ofstream(document, std::ios::binary) << pdf(300);
    const Timing ours = measure(5, [&] {
        auto result = ChatAttachmentReader::read(document);
        if (!std::holds_alternative<ChatAttachmentFile>(result))
            std::abort();
    });
    const Timing reference = commandTiming("pdftotext -q '" + document.string() + "' /dev/null", 5);
    std::printf("300-page PDF text: %.2f ms, CPU %.2f ms; pdftotext %.2f ms, CPU %.2f ms; ratio %.2f, CPU %.2f (budget 1.5)\n",
        ours.wall, ours.cpu, reference.wall, reference.cpu, ours.wall / reference.wall, ours.cpu / reference.cpu);

    fs::remove_all(root);
    return 0;
}
