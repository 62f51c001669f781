/*
 * Runs real shell commands through PTYProcess and checks how a child ends, what terminal it gets,
 * how input and output flow under pressure, what terminate does, and which environment variables
 * pass the filter. Reports gathers whatever a process reports from its own thread under one mutex
 * and wakes waiters through a condition variable. Every wait gives up after 20 seconds. Most tests
 * finish by calling terminate with a callback and waiting for it, so the process has closed before
 * the Reports it writes into goes out of scope.
 */
#include "ZephraAppKit/Terminal/PTYProcess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>

namespace zephra {
namespace {

using namespace std::chrono_literals;

// What a process reported, gathered from its thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    // The outer optional is empty until onExit is called. The inner one is empty when the child
    // ended without an exit code, as when it was killed by a signal.
    std::optional<std::optional<std::int32_t>> exit;
    bool terminated = false;

    PTYProcess::Options options(std::vector<std::string> arguments)
    {
        PTYProcess::Options options;
        // The first argument is the program to run, and it also stays in the argument list as the
        // child's own name.
        options.executable = arguments.front();
        options.arguments = arguments;
        // A small fixed environment, so output does not depend on the machine running the tests.
        options.environment = { "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "TERM=xterm-256color" };
        options.directory = "/";
        // Called from the process thread. Each chunk is appended under the lock, then every waiter
        // is woken to recheck its condition.
        options.onData = [this](std::string bytes) {
            std::lock_guard lock(mutex);
            output += bytes;
            changed.notify_all();
        };
        options.onExit = [this](std::optional<std::int32_t> code) {
            std::lock_guard lock(mutex);
            exit = code;
            changed.notify_all();
        };
        return options;
    }
    std::function<void()> onTerminated()
    {
        return [this] {
            std::lock_guard lock(mutex);
            terminated = true;
            changed.notify_all();
        };
    }
    template<typename Condition>
    bool waitFor(Condition condition)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked under the lock. The result is false only if it still fails
        // after 20 seconds.
        return changed.wait_for(lock, 20s, condition);
    }
    bool waitForOutput(const std::string& text)
    {
        return waitFor([&] { return output.find(text) != std::string::npos; });
    }
    std::optional<std::int32_t> waitForExit()
    {
        EXPECT_TRUE(waitFor([&] { return exit.has_value(); }));
        // -999 stands in when no exit was reported, so the comparison fails instead of
        // dereferencing an empty optional.
        return exit.value_or(-999);
    }
};

TEST(PTYProcess, ReportsHowTheChildEnded)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::int32_t> exit;
    };
    // Three ways to end: a normal exit gives its code (3), a kill by signal gives no code, and a
    // program that cannot be started gives 127.
    const Case cases[] = {
        { { "/bin/sh", "-c", "exit 3" }, 3 },
        { { "/bin/sh", "-c", "kill -KILL $$" }, std::nullopt },
        { { "/no/such/program" }, 127 },
    };
    for (const auto& test : cases) {
        Reports reports;
        auto process = PTYProcess::start(reports.options(test.arguments));
        EXPECT_EQ(reports.waitForExit(), test.exit) << test.arguments.back();
        // terminate is still called after the child has exited, and its callback is still
        // expected.
        process->terminate(2s, reports.onTerminated());
        EXPECT_TRUE(reports.waitFor([&] { return reports.terminated; }));
    }
}

TEST(PTYProcess, RunsOnItsOwnTerminalInTheGivenFolderAndSize)
{
    Reports reports;
    // A single shell line prints the folder, the terminal size, the terminal device, whether stdin
    // is a terminal, and the open descriptors, so one output can be checked for all of them.
    auto options = reports.options({ "/bin/sh", "-c", "pwd; stty size; tty; test -t 0 && echo on-a-tty; ls /proc/self/fd" });
    options.directory = "/usr";
    options.columns = 91;
    options.rows = 17;
    auto process = PTYProcess::start(std::move(options));
    reports.waitForExit();
    EXPECT_TRUE(reports.waitForOutput("on-a-tty"));
    std::lock_guard lock(reports.mutex);
    // stty size prints rows before columns, so 17 rows by 91 columns appear as '17 91'. The
    // terminal turns each newline into \r\n.
    EXPECT_NE(reports.output.find("/usr\r\n17 91\r\n/dev/pts/"), std::string::npos) << reports.output;
    // Nothing of ours but the terminal (0-2) and ls's own directory descriptor.
    EXPECT_NE(reports.output.find("0  1  2  3\r\n"), std::string::npos) << reports.output;
}

TEST(PTYProcess, InputTheChildCannotTakeYetIsQueuedNotBlocked)
{
    Reports reports;
    constexpr std::size_t size = 300000; // far beyond what the terminal buffers
    auto process = PTYProcess::start(reports.options(
        { "/bin/sh", "-c", "stty raw -echo; echo ready; sleep 0.2; head -c " + std::to_string(size) + " | wc -c" }));
    ASSERT_TRUE(reports.waitForOutput("ready"));
    process->write(std::string(size, 'x')); // returns at once: the child is still asleep
    // wc prints the byte count that head passed on, so seeing 300000 proves every queued byte
    // arrived.
    EXPECT_TRUE(reports.waitForOutput(std::to_string(size)));
    EXPECT_EQ(reports.waitForExit(), 0);
    process->terminate(2s, reports.onTerminated());
    EXPECT_TRUE(reports.waitFor([&] { return reports.terminated; }));
}

TEST(PTYProcess, TerminateHangsUpThenKills)
{
    Reports reports;
    // Ignores the hang-up: only the kill after the grace ends it.
    auto process = PTYProcess::start(reports.options({ "/bin/sh", "-c", "trap '' HUP; echo armed; while :; do :; done" }));
    ASSERT_TRUE(reports.waitForOutput("armed"));
    // A grace of zero makes the kill follow the hang-up at once.
    process->terminate(0ms, reports.onTerminated());
    EXPECT_TRUE(reports.waitFor([&] { return reports.terminated; }));
    EXPECT_TRUE(process->isClosed());
    // A child ended by the kill reports no exit code.
    EXPECT_EQ(reports.waitForExit(), std::nullopt);
    // A second terminate returns at once; writes and resizes do nothing.
    bool again = false;
    // The callback has already run when terminate returns on a closed process, which is why the
    // check can follow directly.
    process->terminate(2s, [&] { again = true; });
    EXPECT_TRUE(again);
    process->write("ignored");
    process->resize(10, 10);
}

TEST(PTYProcess, OutputWrittenJustBeforeTheEndArrives)
{
    Reports reports;
    // 20000 lines are written just before exit 4, so a reader that stops at the exit would lose
    // the tail of the output.
    auto process = PTYProcess::start(reports.options({ "/bin/sh", "-c", "seq 1 20000; exit 4" }));
    EXPECT_EQ(reports.waitForExit(), 4);
    EXPECT_TRUE(reports.waitForOutput("\r\n20000\r\n"));
    // Called without a callback, so the test does not wait for the close to finish.
    process->terminate(2s);
}

TEST(PTYProcess, ReadingWaitsWhileTheOwnerIsBehind)
{
    Reports reports;
    constexpr std::size_t budget = 1000;
    constexpr std::size_t total = 300000;
    std::size_t mostUnconsumed = 0;
    std::size_t consumed = 0;
    // -opost keeps newlines untranslated, and tr turns the zero bytes into 'x', so the child
    // writes exactly 300000 bytes and the output size can be compared with total.
    auto options = reports.options({ "/bin/sh", "-c", "stty -opost; head -c " + std::to_string(total) + " /dev/zero | tr '\\0' x" });
    // Once 1000 bytes are unconsumed, reading has to wait until the owner reports progress.
    options.readBudget = budget;
    options.onData = [&](std::string bytes) {
        std::lock_guard lock(reports.mutex);
        reports.output += bytes;
        // The largest gap between bytes delivered and bytes the loop has acknowledged, kept to
        // check the budget afterwards.
        mostUnconsumed = std::max(mostUnconsumed, reports.output.size() - consumed);
        reports.changed.notify_all();
    };
    auto process = PTYProcess::start(std::move(options));
    // The owner catches up one read at a time; nothing more is read meanwhile.
    while (true) {
        std::size_t seen;
        std::size_t delta;
        {
            std::unique_lock lock(reports.mutex);
            ASSERT_TRUE(reports.changed.wait_for(lock, 20s, [&] { return reports.output.size() > consumed; }));
            seen = reports.output.size();
            delta = seen - consumed;
            consumed = seen;
        }
        // Reports the bytes just taken, outside the lock, so the process thread can go on reading.
        process->consumed(delta);
        // The loop ends once all 300000 bytes have been seen.
        if (seen >= total)
            break;
    }
    EXPECT_EQ(reports.waitForExit(), 0);
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.output.size(), total);
    // At most one read beyond the budget: a read never takes more than 64 KiB.
    EXPECT_LE(mostUnconsumed, budget + 65536);
    EXPECT_GE(mostUnconsumed, 1u);
}

TEST(PTYProcess, EnvironmentKeepsOnlyWhatIsAllowed)
{
    // The application's environment mixes entries that should pass, such as HOME, USER, DISPLAY
    // and SSH_AUTH_SOCK, with ones that must not, such as PATH and AWS_SECRET_ACCESS_KEY.
    ProcessEnvironment application = { { "HOME", "/home/u" }, { "PATH", "/secret/bin" }, { "USER", "u" },
        { "AWS_SECRET_ACCESS_KEY", "k" }, { "DISPLAY", ":1" }, { "SSH_AUTH_SOCK", "/run/agent" } };
    // The second argument adds extra entries such as TERM and ZDOTDIR. The result also carries
    // COLORTERM and TERM_PROGRAM, which neither input holds.
    auto environment = PTYProcess::allowedEnvironment(application, { { "TERM", "dumb" }, { "ZDOTDIR", "/z" } });
    EXPECT_TRUE(std::is_sorted(environment.begin(), environment.end()));
    auto has = [&](const std::string& entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("HOME=/home/u"));
    EXPECT_TRUE(has("USER=u"));
    EXPECT_TRUE(has("DISPLAY=:1"));
    EXPECT_TRUE(has("SSH_AUTH_SOCK=/run/agent"));
    EXPECT_TRUE(has("TERM=dumb"));
    EXPECT_TRUE(has("COLORTERM=truecolor"));
    EXPECT_TRUE(has("TERM_PROGRAM=ZephraOne"));
    EXPECT_TRUE(has("ZDOTDIR=/z"));
    // With no LANG given, one of two UTF-8 values is accepted.
    EXPECT_TRUE(has("LANG=en_US.UTF-8") || has("LANG=C.UTF-8"));
    for (const auto& entry : environment) {
        EXPECT_FALSE(entry.starts_with("PATH=")) << entry;
        EXPECT_FALSE(entry.starts_with("AWS_")) << entry;
    }
    // A LANG from the application is kept as it is, instead of being replaced by the default.
    auto withLang = PTYProcess::allowedEnvironment({ { "LANG", "pt_BR.UTF-8" } }, {});
    EXPECT_NE(std::find(withLang.begin(), withLang.end(), "LANG=pt_BR.UTF-8"), withLang.end());
}

} // namespace
} // namespace zephra
