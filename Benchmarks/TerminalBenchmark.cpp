// A terminal tab under load, beside tmux:
//   TerminalBenchmark flood FILE   `cat FILE` through our tab (pty, mark scanner,
//                                   ledger, emulator state), timed from the start
//                                   to the last byte in the screen model, with the
//                                   lateness of a 16 ms timer on the GUI thread
//   TerminalBenchmark tmux FILE    the same through a detached tmux of the same
//                                   size, timed until its pane shows the end
//   TerminalBenchmark echo N       N keystrokes into a tab running `cat`, each
//                                   timed until its echo reaches the screen model
// Prints one "name value" line per figure.
#include "ZephraAppKit/Terminal/TerminalSession.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zephra::TerminalSession;
using Clock = std::chrono::steady_clock;

// The end marker as the output shows it; the typed command spells it differently.
constexpr std::string_view endMarker = "END-OF-FLOOD";
const std::string printMarker = "printf 'END-OF-%s\\n' FLOOD";

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

zephra::ShellLaunch plain(std::vector<std::string> arguments)
{
    zephra::ShellLaunch launch;
    launch.executable = arguments.front();
    launch.arguments = std::move(arguments);
    return launch;
}

int flood(const std::string& file)
{
    bool done = false;
    std::string tail;
    std::vector<double> lateness;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(16);
    auto expected = Clock::now() + std::chrono::milliseconds(16);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto now = Clock::now();
        lateness.push_back(std::max(0.0, milliseconds(now - expected)));
        expected = now + std::chrono::milliseconds(16);
    });

    auto start = Clock::now();
    TerminalSession session(1, plain({ "/bin/sh", "-c", "cat '" + file + "'; " + printMarker + "; exec sleep 60" }),
        std::filesystem::current_path());
    session.setOnRender([&](std::string_view bytes) {
        tail += bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0);
        if (tail.find(endMarker) != std::string::npos)
            done = true;
        if (tail.size() > 128)
            tail.erase(0, tail.size() - 64);
    });
    ticker.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto elapsed = Clock::now() - start;
    ticker.stop();
    std::printf("ours-ms %.1f\n", milliseconds(elapsed));
    std::printf("gui-late-p99-ms %.2f\n", percentile(lateness, 0.99));
    std::printf("gui-late-max-ms %.2f\n", percentile(lateness, 1.0));
    std::printf("gui-ticks %zu\n", lateness.size());
    session.terminate();
    return 0;
}

zephra::ProcessResult tmux(const std::string& server, std::vector<std::string> arguments)
{
    zephra::ProcessRunner::Options options;
    options.executable = "/usr/bin/tmux";
    options.arguments = { "-L", server, "-f", "/dev/null" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.directory = std::filesystem::current_path();
    options.environment = { { "PATH", "/usr/bin:/bin" }, { "TERM", "xterm-256color" }, { "LANG", "C.UTF-8" },
        { "HOME", std::getenv("HOME") ? std::getenv("HOME") : "/tmp" } };
    options.timeout = 600;
    return zephra::ProcessRunner::run(options);
}

int throughTmux(const std::string& file)
{
    std::string server = "zephra-terminal-bench-" + std::to_string(::getpid());
    auto start = Clock::now();
    auto columns = std::to_string(TerminalSession::initialColumns);
    auto rows = std::to_string(TerminalSession::initialRows);
    tmux(server, { "new-session", "-d", "-x", columns, "-y", rows, "/bin/sh", "-c",
                     "cat '" + file + "'; " + printMarker + "; exec sleep 60" });
    // The pane shows the marker once tmux has read and drawn every byte before it.
    while (tmux(server, { "capture-pane", "-p" }).output.find(endMarker) == std::string::npos) { }
    auto elapsed = Clock::now() - start;
    tmux(server, { "kill-server" });
    std::printf("tmux-ms %.1f\n", milliseconds(elapsed));
    return 0;
}

int echo(int count)
{
    TerminalSession session(1, plain({ "/bin/cat" }), std::filesystem::current_path());
    char awaited = 0;
    bool seen = false;
    session.setOnRender([&](std::string_view bytes) {
        if (awaited && bytes.find(awaited) != std::string_view::npos)
            seen = true;
    });
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        if (i % 40 == 39) {
            // Empty the line now and then (Ctrl-U; its echo erases and is not timed).
            awaited = '\b';
            seen = false;
            session.userInput("\x15");
            while (!seen)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        awaited = static_cast<char>('a' + i % 26);
        seen = false;
        auto start = Clock::now();
        session.userInput(std::string(1, awaited));
        while (!seen)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        samples.push_back(milliseconds(Clock::now() - start));
    }
    std::printf("echo-median-ms %.3f\n", percentile(samples, 0.5));
    std::printf("echo-p95-ms %.3f\n", percentile(samples, 0.95));
    session.terminate();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood" && argc > 2)
        return flood(argv[2]);
    if (mode == "tmux" && argc > 2)
        return throughTmux(argv[2]);
    if (mode == "echo")
        return echo(argc > 2 ? std::atoi(argv[2]) : 200);
    std::fprintf(stderr, "usage: TerminalBenchmark flood FILE | tmux FILE | echo [N]\n");
    return 2;
}
