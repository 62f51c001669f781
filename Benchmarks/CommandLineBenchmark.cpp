// How long the command-line agent takes from process start to exit, side by
// side in one run: `zephra-code --version`, `zephra-code -p` against a local
// Anthropic stand-in that answers at once, `curl` making the same request (a
// whole process doing one HTTP call: the floor of -p), and `node -e 0` as the
// floor of Node-based command-line agents. The four run in turn, run by run,
// so a change of load touches all of them alike.
//
//   CommandLineBenchmark <path to zephra-code> [runs]
//
// Prints the median, mean and 90th percentile of each in milliseconds of wall
// time and the median CPU time (user + system), and what -p adds to curl.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const reply
    = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-5-5\",\"content\":[],\"stop_reason\":null,\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello.\"}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

struct Run {
    double wall = 0; // milliseconds
    double cpu = 0; // milliseconds, user + system
};

// Start to exit of one process, its output thrown away.
Run runOnce(const std::vector<std::string>& command, const std::vector<std::string>& environment,
    const std::filesystem::path& directory)
{
    std::vector<char*> argv, envp;
    for (const auto& text : command)
        argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);
    for (const auto& text : environment)
        envp.push_back(const_cast<char*>(text.c_str()));
    envp.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(directory.c_str()) != 0)
            ::_exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", command.front().c_str(), status);
        std::exit(1);
    }
    auto ms = [](const timeval& value) { return static_cast<double>(value.tv_sec) * 1000.0 + value.tv_usec / 1000.0; };
    return { milliseconds, ms(usage.ru_utime) + ms(usage.ru_stime) };
}

struct Summary {
    double median, mean, p90, cpu;
};

Summary summarise(const std::vector<Run>& runs)
{
    std::vector<double> times, cpu;
    for (const auto& run : runs) {
        times.push_back(run.wall);
        cpu.push_back(run.cpu);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    return { times[times.size() / 2], mean, times[std::min(times.size() - 1, times.size() * 9 / 10)], cpu[cpu.size() / 2] };
}

void print(const char* name, const Summary& summary)
{
    std::printf("%-30s median %8.2f ms   mean %8.2f ms   p90 %8.2f ms   cpu %7.2f ms\n", name, summary.median,
        summary.mean, summary.p90, summary.cpu);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: CommandLineBenchmark <zephra-code> [runs]\n");
        return 2;
    }
    std::string program = std::filesystem::absolute(argv[1]).string();
    int runs = argc > 2 ? std::atoi(argv[2]) : 50;

    httplib::Server server;
    // Without it the reply's last segment waits for the client's delayed
    // acknowledgement (about 40 ms), and the floor would be slower than us.
    server.set_tcp_nodelay(true);
    server.Post("/v1/messages", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply, "text/event-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait until the thread accepts them.
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    // A home and project of their own, so no settings, skills or MCP servers apply.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zephra-cli-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "project");
    std::vector<std::string> environment { "HOME=" + (folder / "home").string(), "PATH=" + std::string(std::getenv("PATH")),
        "ANTHROPIC_API_KEY=sk-bench", "XDG_DATA_HOME=" + (folder / "xdg").string() };

    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::filesystem::path directory;
        std::vector<Run> runs {};
    };
    std::vector<Case> cases {
        { "node -e 0", { "node", "-e", "0" }, folder },
        { "zephra-code --version", { program, "--version" }, folder },
        { "curl, the same request", { "curl", "-sS", "-o", "/dev/null", "-X", "POST", "-H", "content-type: application/json",
                                          "--data", "{}", base + "v1/messages" },
            folder },
        { "zephra-code -p (stand-in)", { program, "-p", "Say hello.", "--base-url", base }, folder / "project" },
    };
    for (auto& each : cases) // warm caches
        runOnce(each.command, environment, each.directory);
    for (int i = 0; i < runs; ++i) {
        for (auto& each : cases)
            each.runs.push_back(runOnce(each.command, environment, each.directory));
    }

    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("%d runs each, interleaved; load average %.2f %.2f %.2f on %u CPUs\n", runs, load[0], load[1], load[2],
        std::thread::hardware_concurrency());
    for (const auto& each : cases)
        print(each.name, summarise(each.runs));
    auto printed = summarise(cases[3].runs);
    auto curl = summarise(cases[2].runs);
    std::printf("-p adds to curl's same request: median %.2f ms wall, %.2f ms cpu (goal < 30 ms)\n",
        printed.median - curl.median, printed.cpu - curl.cpu);

    server.stop();
    serving.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
