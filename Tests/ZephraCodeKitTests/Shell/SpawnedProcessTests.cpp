#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/SpawnedProcess.h"

#include <gtest/gtest.h>


using namespace zephra;
using namespace zephra::testing;

namespace {

std::vector<std::string> allLines(SpawnedProcess& process)
{
    std::vector<std::string> lines;
    while (auto line = process.lines().next())
        lines.push_back(*line);
    return lines;
}

std::unique_ptr<SpawnedProcess> shell(const std::string& script)
{
    return std::make_unique<SpawnedProcess>("/bin/sh", std::vector<std::string> { "-c", script }, "/", plainEnvironment());
}

} // namespace

TEST(SpawnedProcess, SplitsOutputIntoLines)
{
    struct Case {
        std::string script;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "printf 'a\\r\\n\\r\\nb'", { "a", "b" } },
        { "printf 'x\\r'", { "x\r" } },
        { "printf 'one\\n\\n\\ntwo\\n'", { "one", "two" } },
        { "printf '\\377ok\\n'", { "\xEF\xBF\xBDok" } },
    };
    for (const auto& testCase : cases) {
        auto process = shell(testCase.script);
        EXPECT_EQ(allLines(*process), testCase.lines) << testCase.script;
    }
}

TEST(SpawnedProcess, KeepsAVeryLongLineWhole)
{
    auto process = shell("head -c 1048576 /dev/zero | tr '\\0' x; echo; echo after");
    auto lines = allLines(*process);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(1048576, 'x'));
    EXPECT_EQ(lines[1], "after");
}

TEST(SpawnedProcess, FindsABareNameOnTheGivenPath)
{
    ScratchFolder scratch;
    // Only this folder has a "node"; bash prints the first argument as $0.
    std::filesystem::create_symlink("/bin/bash", scratch / "node");
    SpawnedProcess found("node", { "-c", "echo \"$0 ran\"" }, "/",
        { { "PATH", scratch.path().string() + ":/usr/bin:/bin" } });
    EXPECT_EQ(allLines(found), std::vector<std::string> { "node ran" });

    // Without PATH in the environment the system's own search decides.
    SpawnedProcess system("sh", { "-c", "echo system" }, "/", {});
    EXPECT_EQ(allLines(system), std::vector<std::string> { "system" });

    try {
        SpawnedProcess missing("zephra-no-such-tool", {}, "/", plainEnvironment());
        FAIL() << "started a missing program";
    } catch (const SpawnedProcess::SpawnError& error) {
        EXPECT_STREQ(error.what(), "cannot start 'zephra-no-such-tool': No such file or directory");
    }
}

TEST(SpawnedProcess, KeepsTheTailOfStandardError)
{
    // 10000 two-byte characters and one byte: the cut falls inside a character.
    auto process = shell("i=0; s=''; while [ $i -lt 100 ]; do s=\"$s\xC3\xA9\"; i=$((i+1)); done; "
                         "j=0; while [ $j -lt 100 ]; do printf '%s' \"$s\" >&2; j=$((j+1)); done; printf x >&2");
    allLines(*process);
    std::string tail = process->stderrTail();
    EXPECT_TRUE(tail.starts_with("\xEF\xBF\xBD")) << tail.substr(0, 8);
    EXPECT_TRUE(tail.ends_with("\xC3\xA9x"));
    EXPECT_EQ(tail.size(), 8192u + 2u); // one stray byte became a three-byte U+FFFD
}

TEST(SpawnedProcess, WritesToStandardInputUntilTerminated)
{
    auto process = shell("while read -r line; do echo \"got $line\"; done");
    process->write("hello\n");
    EXPECT_EQ(process->lines().next(), "got hello");
    process->write("");
    process->terminate();
    try {
        process->write("more\n");
        FAIL();
    } catch (const SpawnedProcess::SpawnError& error) {
        EXPECT_STREQ(error.what(), "stdin is closed");
    }
    EXPECT_EQ(process->lines().next(), std::nullopt);
}

TEST(SpawnedProcess, AWriteToAnEndedChildFailsWithoutEndingUs)
{
    auto process = shell("exit 0");
    EXPECT_EQ(process->lines().next(), std::nullopt);
    waitUntilGone(process->pid());
    try {
        for (int i = 0; i < 100; ++i)
            process->write(std::string(65536, 'x'));
        FAIL();
    } catch (const SpawnedProcess::SpawnError& error) {
        EXPECT_STREQ(error.what(), "write failed: Broken pipe");
    }
}

TEST(SpawnedProcess, AChildThatIgnoresSIGTERMIsKilled)
{
    auto process = shell("trap '' TERM; echo ready; sleep 100 & wait");
    EXPECT_EQ(process->lines().next(), "ready");
    pid_t pid = process->pid();
    process->terminate();
    EXPECT_EQ(process->lines().next(), std::nullopt);
    EXPECT_TRUE(waitUntilGone(pid));
}

TEST(SpawnedProcess, ReleasingTheObjectStopsTheChild)
{
    auto process = shell("echo ready; exec sleep 100");
    EXPECT_EQ(process->lines().next(), "ready");
    pid_t pid = process->pid();
    process.reset();
    EXPECT_TRUE(waitUntilGone(pid));
}

TEST(SpawnedProcess, AWriteToAChildThatDoesNotReadCanBeCancelled)
{
    // The child takes a little, says so, and then reads no more.
    auto process = shell("head -c 1000 >/dev/null; echo started; exec sleep 100");
    std::stop_source stop;
    // More than a pipe holds, so the write waits for a reader that never comes.
    std::thread canceller([&] {
        EXPECT_EQ(process->lines().next(), "started");
        stop.request_stop();
    });
    EXPECT_THROW(process->write(std::string(1 << 20, 'x'), stop.get_token()), CancellationError);
    canceller.join();
    // Half a message went out, so the input was closed rather than left cut.
    EXPECT_THROW(process->write("more\n"), SpawnedProcess::SpawnError);
}

TEST(SpawnedProcess, OutputLimitsEndTheLineStream)
{
    struct Case {
        const char* script;
        SpawnedProcess::OutputLimits limits;
        std::size_t linesBeforeError;
        const char* error;
    };
    const Case cases[] = {
        { "echo short; head -c 5000 /dev/zero | tr '\\0' x; echo", { 4096, 0 }, 1,
            "a line of standard output is longer than 4096 bytes" },
        { "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done", { 0, 1024 }, 0,
            "more than 1024 bytes of standard output are waiting to be read" },
    };
    for (const auto& testCase : cases) {
        SpawnedProcess process("/bin/sh", { "-c", testCase.script }, "/", plainEnvironment(), testCase.limits);
        // Nothing is read until the child has written everything (or was cut off).
        waitUntilGone(process.pid());
        std::size_t lines = 0;
        try {
            while (process.lines().next())
                ++lines;
            ADD_FAILURE() << "no error for " << testCase.script;
        } catch (const SpawnedProcess::SpawnError& error) {
            EXPECT_STREQ(error.what(), testCase.error);
        }
        if (testCase.linesBeforeError) {
            EXPECT_EQ(lines, testCase.linesBeforeError) << testCase.script;
        }
    }
}
