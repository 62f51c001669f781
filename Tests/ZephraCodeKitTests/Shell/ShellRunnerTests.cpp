#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/ShellRunner.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zephra;
using namespace zephra::testing;

TEST(ShellRunnerTest, ReturnsEverythingPrintedUntouchedInTheGivenFolderAndEnvironment)
{
    ScratchFolder folder;
    auto environment = plainEnvironment();
    environment["GREETING"] = "olá";
    auto run = shellRunner(folder.path(), environment);
    EXPECT_EQ(run("printf '  %s\\n' \"$GREETING\"; echo err >&2; pwd", {}), "  olá\nerr\n" + folder.path().string() + "\n");
    EXPECT_EQ(run("true", {}), "");
    EXPECT_EQ(run("printf 'a\\377b'", {}), "a\xEF\xBF\xBD" "b");
    // No standard input: a reader sees its end at once.
    EXPECT_EQ(run("cat; echo done", {}), "done\n");
    EXPECT_EQ(run("echo ${HOME:-no home}", {}), "no home\n");
}

TEST(ShellRunnerTest, AFailingCommandIsAFailureWithItsOutput)
{
    ScratchFolder folder;
    auto run = shellRunner(folder.path(), plainEnvironment());
    try {
        run("echo partial; echo broken >&2; exit 1", {});
        FAIL();
    } catch (const ShellCommandFailure& failure) {
        EXPECT_EQ(failure.output(), "partial\nbroken\n");
        EXPECT_EQ(failure.exitCode(), 1);
        EXPECT_FALSE(failure.timedOut());
        EXPECT_STREQ(failure.what(), "command exited with code 1: partial\nbroken\n");
    }
    auto missingFolder = shellRunner(folder / "missing", plainEnvironment());
    EXPECT_THROW(missingFolder("true", {}), ShellCommandFailure);
}

TEST(ShellRunnerTest, ACommandPastItsLimitIsStoppedAndKeepsWhatItPrinted)
{
    ScratchFolder folder;
    auto run = shellRunner(folder.path(), plainEnvironment(), 1);
    try {
        run("echo before; exec sleep 30", {});
        FAIL();
    } catch (const ShellCommandFailure& failure) {
        EXPECT_TRUE(failure.timedOut());
        EXPECT_EQ(failure.output(), "before\n");
        EXPECT_STREQ(failure.what(), "command timed out after 1s: before\n");
    }
}

TEST(ShellRunnerTest, StoppingTheCallerStopsTheCommand)
{
    ScratchFolder folder;
    auto run = shellRunner(folder.path(), plainEnvironment());
    std::stop_source stop;
    std::jthread stopper([&] {
        // Stops once the command has announced itself through its file.
        while (!std::filesystem::exists(folder / "started"))
            std::this_thread::yield();
        stop.request_stop();
    });
    EXPECT_THROW(run("touch started; exec sleep 30", stop.get_token()), CancellationError);
}
