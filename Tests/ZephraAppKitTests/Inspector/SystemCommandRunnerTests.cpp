// The system command runner with real children: environment, search path,
// limits, decoding and cancellation.
#include "InspectorTestSupport.h"

#include "ZephraAppKit/Inspector/SystemCommandRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace zephra {
namespace {

using testing::ScopedVariable;
using testing::ScratchFolder;
using testing::writeScript;

// Reads the state field of /proc/<pid>/stat, which is the character two past the ")" that closes
// the command name, as in "1234 (sh) S 1 ...", where it is 'S'. A missing stat file means the
// process is gone and already reaped. A 'Z' (zombie) state also counts as not alive.
bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string line;
    std::getline(stat, line);
    // rfind, not find, because the name inside the parentheses may itself contain ")".
    auto close = line.rfind(')');
    // The size check keeps a short or cut line from being indexed past its end.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// env prints one NAME=value line per variable, so stdout shows exactly the environment the runner
// gave the child.
TEST(SystemCommandRunner, ChildSeesPromptsOffAndTheRestOfTheEnvironment)
{
    // Set to "1" so that seeing "0" in the child proves the runner overrides the variable, not
    // merely that it was absent.
    ScopedVariable prompt("GIT_TERMINAL_PROMPT", "1");
    ScopedVariable mine("ZEPHRA_INSPECTOR_PROBE", "kept as is");
    auto result = SystemCommandRunner().run("env", {}, "/", 10, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    // Matches whole lines only: the line must follow a newline or open the output, and end in a
    // newline, so "X=0" does not match "MY_X=0" or "X=01".
    auto has = [&](const std::string& line) { return result->stdout.find("\n" + line + "\n") != std::string::npos
                                                  || result->stdout.starts_with(line + "\n"); };
    EXPECT_TRUE(has("GIT_TERMINAL_PROMPT=0"));
    EXPECT_TRUE(has("GH_PROMPT_DISABLED=1"));
    EXPECT_TRUE(has("GIT_OPTIONAL_LOCKS=0"));
    EXPECT_TRUE(has("ZEPHRA_INSPECTOR_PROBE=kept as is"));
}

// PATH holds only the empty scratch folder, yet git resolves to /usr/bin/git and runs. The runner
// therefore searches directories beyond the given path. The test needs git at /usr/bin/git on the
// machine.
TEST(SystemCommandRunner, FindsProgramsOnlyTheWidenedPathReaches)
{
    ScratchFolder scratch;
    ScopedVariable path("PATH", scratch.path().string());
    EXPECT_EQ(SystemCommandRunner::resolve("git", scratch.path().string()), std::filesystem::path("/usr/bin/git"));
    auto result = SystemCommandRunner().run("git", { "--version" }, scratch.path(), 10, {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->stdout.starts_with("git version "));
}

TEST(SystemCommandRunner, ResolveRefusesWhatCannotRun)
{
    ScratchFolder scratch;
    // The file exists, but mode 0644 has no execute bit.
    testing::writeText(scratch / "git", "#!/bin/sh\n");
    ::chmod((scratch / "git").c_str(), 0644);
    // A "/" name is that file or nothing: the path is not searched for "git".
    EXPECT_FALSE(SystemCommandRunner::resolve((scratch / "git").string(), "/usr/bin"));
    // A directory is refused even though it exists.
    EXPECT_FALSE(SystemCommandRunner::resolve(scratch.path().string(), "/usr/bin"));
    EXPECT_FALSE(SystemCommandRunner::resolve("", "/usr/bin"));
    EXPECT_FALSE(SystemCommandRunner::resolve("no-such-program-zephra", "/usr/bin"));
    // run gives no result at all, not a failing status, when the program cannot be resolved.
    EXPECT_FALSE(SystemCommandRunner().run((scratch / "git").string(), {}, "/", 10, {}));
    // With no search path (nullopt), an absolute name resolves to itself.
    EXPECT_EQ(SystemCommandRunner::resolve("/bin/sh", std::nullopt), std::filesystem::path("/bin/sh"));
}

TEST(SystemCommandRunner, ArgumentsReachTheProgramUntouched)
{
    // Each word would be changed by a shell if it were pasted into a command line: command
    // substitution, a space, quotes, a newline and a glob.
    std::vector<std::string> words = { "$(touch x)", "a b", "'\"", "line\nbreak", "*" };
    // "sh" fills $0, so the words become $1 onward; printf '%s\0' then writes each one followed by
    // a NUL byte.
    std::vector<std::string> arguments = { "-c", "printf '%s\\0' \"$@\"", "sh" };
    arguments.insert(arguments.end(), words.begin(), words.end());
    auto result = SystemCommandRunner().run("/bin/sh", arguments, "/", 10, {});
    ASSERT_TRUE(result);
    std::string expected;
    for (const auto& word : words)
        expected += word + std::string(1, '\0');
    EXPECT_EQ(result->stdout, expected);
}

TEST(SystemCommandRunner, TimeLimitGivesAResult)
{
    // exec makes sleep the child itself, so the signal sent at the 0.3 s limit hits it directly.
    // "early" was written before the limit and is kept.
    auto result = SystemCommandRunner().run("/bin/sh", { "-c", "printf early; exec sleep 30" }, "/", 0.3, {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->stdout, "early");
    // 128 + 15 = 143: the shell convention for death by signal 15 (SIGTERM).
    EXPECT_EQ(result->status, 128 + 15);
}

TEST(SystemCommandRunner, KeepsTheFirstMebibyteAndLetsTheChildFinish)
{
    // 2097152 bytes is 2 MiB of 'a'. The result keeps 1048576 (1 MiB) and sets truncated, yet the
    // child still runs on to its exit 3 within the 20 s limit.
    auto result = SystemCommandRunner().run("/bin/sh",
        { "-c", "head -c 2097152 /dev/zero | tr '\\0' a; echo done > /dev/null; exit 3" }, "/", 20, {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->truncated);
    EXPECT_FALSE(result->timedOut);
    EXPECT_EQ(result->status, 3);
    EXPECT_EQ(result->stdout, std::string(1048576, 'a'));
}

TEST(SystemCommandRunner, InvalidBytesBecomeReplacementCharacters)
{
    // \377 is the single byte 0xFF, which is never valid UTF-8. It becomes U+FFFD, encoded as EF
    // BF BD, and the following "A" survives.
    auto result = SystemCommandRunner().run("/bin/sh", { "-c", "printf '\\377A'" }, "/", 10, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout, "\xEF\xBF\xBD" "A");
}

TEST(SystemCommandRunner, NonZeroExitIsAResultAndStandardErrorIsDropped)
{
    auto result = SystemCommandRunner().run("/bin/sh", { "-c", "echo out; echo err >&2; exit 7" }, "/", 10, {});
    ASSERT_TRUE(result);
    // Exit 7 still yields a result; "err" appears nowhere in it, and both flags are false.
    EXPECT_EQ(*result, (CommandResult { 7, "out\n", false, false }));
}

TEST(SystemCommandRunner, CancellingEndsAndReapsTheChild)
{
    ScratchFolder scratch;
    auto fifo = scratch / "pid";
    // The FIFO carries the child's pid to the test. Opening the reader blocks until the shell
    // opens it for writing, so the pid is read only once the child runs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source stop;
    // Starts engaged, so the final EXPECT_FALSE proves run returned no result when cancelled,
    // rather than that it was never assigned.
    std::optional<CommandResult> result { CommandResult {} };
    std::thread caller([&] {
        // The FIFO path is passed as $0. exec keeps the pid that $$ reported, so that pid is the
        // sleep.
        result = SystemCommandRunner().run("/bin/sh", { "-c", "echo $$ > \"$0\"; exec sleep 30", fifo.string() },
            "/", 30, stop.get_token());
    });
    pid_t pid = 0;
    {
        std::ifstream reader(fifo);
        reader >> pid;
    }
    ASSERT_GT(pid, 0);
    // run is blocked on its own thread until the child ends, so the stop must come from here.
    stop.request_stop();
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(isAlive(pid));
}

} // namespace
} // namespace zephra
