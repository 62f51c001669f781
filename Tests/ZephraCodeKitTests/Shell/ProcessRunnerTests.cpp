#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

ProcessRunner::Options bash(const std::string& script)
{
    ProcessRunner::Options options;
    options.executable = "/bin/bash";
    options.arguments = { "-c", script };
    options.directory = "/";
    options.environment = plainEnvironment();
    options.timeout = 60;
    return options;
}

} // namespace

TEST(ProcessRunner, ReportsOutputAndExitCode)
{
    struct Case {
        std::string script;
        std::string output;
        int exitCode;
    };
    const Case cases[] = {
        { "echo hi", "hi\n", 0 },
        { "printf 'a'; exit 3", "a", 3 },
        { "echo out; echo err >&2; echo out2", "out\nerr\nout2\n", 0 },
        { "kill -TERM $$", "", 143 },
        { "printf '\\xff\\xfe'", "\xff\xfe", 0 },
    };
    for (const auto& testCase : cases) {
        auto result = ProcessRunner::run(bash(testCase.script));
        EXPECT_EQ(result.output, testCase.output) << testCase.script;
        EXPECT_EQ(result.exitCode, testCase.exitCode) << testCase.script;
        EXPECT_FALSE(result.timedOut || result.cancelled || result.truncated || result.launchFailed);
    }
}

TEST(ProcessRunner, KeepsStandardErrorApartOrDropsIt)
{
    auto options = bash("echo out; echo err >&2");
    options.separateStderr = true;
    auto separate = ProcessRunner::run(options);
    EXPECT_EQ(separate.output, "out\n");
    EXPECT_EQ(separate.stderrBytes, "err\n");

    options.separateStderr = false;
    options.discardStderr = true;
    auto discarded = ProcessRunner::run(options);
    EXPECT_EQ(discarded.output, "out\n");
    EXPECT_EQ(discarded.stderrBytes, "");
}

TEST(ProcessRunner, FeedsStandardInput)
{
    auto options = bash("cat; echo end");
    options.standardInput = "abc\n";
    EXPECT_EQ(ProcessRunner::run(options).output, "abc\nend\n");
    options.standardInput = "";
    EXPECT_EQ(ProcessRunner::run(options).output, "end\n");
    options.standardInput.reset();
    EXPECT_EQ(ProcessRunner::run(options).output, "end\n"); // /dev/null
}

TEST(ProcessRunner, CapsOutputButReadsToTheEnd)
{
    struct Case {
        std::int64_t cap;
        std::string output;
        bool truncated;
    };
    const Case cases[] = { { 10, "0123456789", false }, { 9, "012345678", true }, { 0, "", true } };
    for (const auto& testCase : cases) {
        auto options = bash("printf 0123456789");
        options.maxOutputBytes = testCase.cap;
        auto result = ProcessRunner::run(options);
        EXPECT_EQ(result.output, testCase.output) << testCase.cap;
        EXPECT_EQ(result.truncated, testCase.truncated) << testCase.cap;
        EXPECT_EQ(result.exitCode, 0);
    }
    // A chatty child is drained past the cap, so it ends instead of blocking.
    auto options = bash("head -c 5000000 /dev/zero; echo done >&2");
    options.maxOutputBytes = 1000;
    auto result = ProcessRunner::run(options);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.output.size(), 1000u);
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ProcessRunner, RunsInTheGivenFolderWithExactlyTheGivenEnvironment)
{
    auto options = bash("pwd; echo \"$GREETING\"; echo \"${HOME-unset}\"");
    options.directory = "/usr";
    options.environment["GREETING"] = "olá";
    EXPECT_EQ(ProcessRunner::run(options).output, "/usr\nolá\nunset\n");
}

TEST(ProcessRunner, ReportsLaunchFailures)
{
    auto options = bash("true");
    options.executable = "/nonexistent/tool";
    auto missing = ProcessRunner::run(options);
    EXPECT_TRUE(missing.launchFailed);
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_EQ(missing.output, "Failed to start /nonexistent/tool: No such file or directory");

    options = bash("true");
    options.directory = "/nonexistent-folder";
    EXPECT_TRUE(ProcessRunner::run(options).launchFailed);

    EXPECT_EQ(CommandExecution::run("/nonexistent/tool", {}, "/", plainEnvironment(), 5, 1000), std::nullopt);
    auto output = CommandExecution::run("/bin/sh", { "-c", "echo a; echo b >&2; exit 2" }, "/", plainEnvironment(), 5, 1000);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, (CommandOutput { 2, "a\n", false, false, false }));
}

TEST(ProcessRunner, TimeOutEndsTheWholeGroup)
{
    struct Case {
        std::string script;
        std::optional<double> grace;
        int exitCode;
    };
    const Case cases[] = {
        { "sleep 100 & echo $!; sleep 100", 0.2, 143 },
        { "trap '' TERM; sleep 100 & echo $!; while :; do sleep 0.05; done", 0.2, 137 },
        { "sleep 100 & echo $!; sleep 100", std::nullopt, 137 },
    };
    for (const auto& testCase : cases) {
        auto options = bash(testCase.script);
        options.timeout = 0.3;
        options.terminateGrace = testCase.grace;
        auto result = ProcessRunner::run(options);
        EXPECT_TRUE(result.timedOut) << testCase.script;
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.exitCode, testCase.exitCode) << testCase.script;
        pid_t background = std::stoi(result.output);
        EXPECT_TRUE(waitUntilGone(background)) << "the background sleep survived";
    }
}

TEST(ProcessRunner, TimeoutOfZeroStopsARunningChild)
{
    auto options = bash("sleep 5");
    options.timeout = 0;
    auto result = ProcessRunner::run(options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 137);
}

TEST(ProcessRunner, AHugeTimeoutMeansNoLimit)
{
    // Past the clock's range in nanoseconds: the deadline must not wrap into
    // the past and stop the child at once.
    for (double timeout : { 1e10, 1e300, std::numeric_limits<double>::infinity() }) {
        auto options = bash("read line; echo \"$line\"");
        options.standardInput = "still here\n";
        options.timeout = timeout;
        auto result = ProcessRunner::run(options);
        EXPECT_EQ(result.output, "still here\n") << timeout;
        EXPECT_EQ(result.exitCode, 0) << timeout;
        EXPECT_FALSE(result.timedOut) << timeout;
    }
}

TEST(ProcessRunner, CancellationStopsTheChild)
{
    std::stop_source stop;
    stop.request_stop();
    auto before = ProcessRunner::run(bash("echo never"), stop.get_token());
    EXPECT_EQ(before, (ProcessResult { "", "", 130, false, true, false, false }));

    std::stop_source later;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        later.request_stop();
    });
    auto options = bash("echo started; sleep 100");
    options.terminateGrace = 2;
    auto during = ProcessRunner::run(options, later.get_token());
    EXPECT_TRUE(during.cancelled);
    EXPECT_FALSE(during.timedOut);
    EXPECT_EQ(during.output, "started\n");
    EXPECT_EQ(during.exitCode, 143);
}

TEST(ProcessRunner, WaitsForAChildThatClosedItsOutput)
{
    auto result = ProcessRunner::run(bash("exec >&- 2>&-; sleep 0.2; exit 4"));
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(result.timedOut);
}

TEST(ProcessRunner, ANormalExitLeavesDescendantsRunning)
{
    auto result = ProcessRunner::run(bash("sleep 100 >/dev/null 2>&1 & echo $!"));
    EXPECT_EQ(result.exitCode, 0);
    pid_t descendant = std::stoi(result.output);
    EXPECT_TRUE(isAlive(descendant));
    ::kill(descendant, SIGKILL);
}
