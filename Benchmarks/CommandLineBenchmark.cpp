// How long the command-line agent takes from process start to exit, side by
// side in one run: `zephra-code --version`, `zephra-code -p` against a local
// Anthropic stand-in that answers at once, the stand-in's own reply time, and
// `node -e 0` as the floor of Node-based command-line agents.
//
//   CommandLineBenchmark <path to zephra-code> [runs]
//
// Prints the median, mean and 90th percentile of each in milliseconds, and
// what -p adds to the stand-in's reply time.

#include "ZephraModelKit/Support/HTTPClient.h"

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

// Start to exit of one process, its output thrown away.
double runOnce(const std::vector<std::string>& command, const std::vector<std::string>& environment,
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
    ::waitpid(pid, &status, 0);
    double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", command.front().c_str(), status);
        std::exit(1);
    }
    return milliseconds;
}

struct Summary {
    double median, mean, p90;
};

Summary summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    return { times[times.size() / 2], mean, times[std::min(times.size() - 1, times.size() * 9 / 10)] };
}

std::vector<double> measure(int runs, const std::function<double()>& once)
{
    once(); // warm caches
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(once());
    return times;
}

void print(const char* name, const Summary& summary)
{
    std::printf("%-34s median %8.2f ms   mean %8.2f ms   p90 %8.2f ms\n", name, summary.median, summary.mean, summary.p90);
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

    auto node = measure(runs, [&] { return runOnce({ "node", "-e", "0" }, environment, folder); });
    auto version = measure(runs, [&] { return runOnce({ program, "--version" }, environment, folder); });
    auto printed = measure(runs, [&] {
        return runOnce({ program, "-p", "Say hello.", "--base-url", base }, environment, folder / "project");
    });
    zephra::HTTPClient client;
    auto standIn = measure(runs, [&] {
        zephra::HTTPRequest request(zephra::URL::parse(base + "v1/messages").value(), "POST");
        request.body = "{}";
        auto start = Clock::now();
        client.send(request)->readAll();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });

    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("%d runs each; load average %.2f %.2f %.2f on %u CPUs\n", runs, load[0], load[1], load[2],
        std::thread::hardware_concurrency());
    print("node -e 0", summarise(node));
    print("zephra-code --version", summarise(version));
    print("zephra-code -p (stand-in)", summarise(printed));
    print("stand-in reply alone (in process)", summarise(standIn));
    std::printf("-p adds to the stand-in's reply: median %.2f ms\n", summarise(printed).median - summarise(standIn).median);

    server.stop();
    serving.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
