#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraModelKit/Support/Regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace zephra;
using namespace zephra::testing;
using Status = BackgroundJobs::Status;

namespace {

class BackgroundJobsTest : public ::testing::Test {
protected:
    std::shared_ptr<BackgroundJobs> registry(int maxRunning = 10, std::int64_t maxLog = 33554432,
        std::int64_t kept = 4194304, std::chrono::milliseconds interval = std::chrono::seconds(1))
    {
        return std::make_shared<BackgroundJobs>(scratch / "jobs", maxRunning, maxLog, kept, interval);
    }

    BackgroundJobs::Info start(BackgroundJobs& jobs, const std::string& script,
        std::optional<std::string> description = std::nullopt)
    {
        return jobs.start(script, description, "/bin/bash", { "-c", script }, scratch.path(), plainEnvironment());
    }

    // Waits (bounded) until the job's child has been reaped.
    static Status waitForEnd(BackgroundJobs& jobs, const std::string& id)
    {
        for (int i = 0; i < 1000; ++i) {
            auto info = jobs.info(id);
            if (info && info->status != Status::running())
                return info->status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Status::running();
    }

    // Waits (bounded) for the exit notices to be queued.
    static std::vector<std::string> waitForNotices(BackgroundJobs& jobs, std::size_t count)
    {
        for (int i = 0; i < 500 && jobs.peekNotifications().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return jobs.takeNotifications();
    }

    ScratchFolder scratch;
};

} // namespace

TEST_F(BackgroundJobsTest, NumbersJobsAndSkipsAFailedStart)
{
    auto jobs = registry();
    EXPECT_EQ(start(*jobs, "true").id, "bash_1");
    try {
        jobs->start("x", std::nullopt, "/nonexistent/tool", {}, scratch.path(), plainEnvironment());
        FAIL();
    } catch (const BackgroundJobs::JobError& error) {
        EXPECT_EQ(error.kind(), BackgroundJobs::JobError::Kind::cannotStart);
        EXPECT_STREQ(error.what(), "cannot start /nonexistent/tool: No such file or directory");
    }
    EXPECT_EQ(start(*jobs, "true").id, "bash_3");
    ASSERT_EQ(jobs->list().size(), 2u);
    EXPECT_EQ(jobs->list()[1].id, "bash_3");

    struct stat folder {};
    ASSERT_EQ(::stat((scratch / "jobs").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat log {};
    ASSERT_EQ(::stat((scratch / "jobs" / "bash_1.log").c_str(), &log), 0);
    EXPECT_EQ(log.st_mode & 0777, 0600u);
}

TEST_F(BackgroundJobsTest, RefusesMoreThanTheMaximumOfRunningJobs)
{
    auto jobs = registry(2);
    start(*jobs, "sleep 100");
    start(*jobs, "sleep 100");
    try {
        start(*jobs, "sleep 100");
        FAIL();
    } catch (const BackgroundJobs::JobError& error) {
        EXPECT_EQ(error.kind(), BackgroundJobs::JobError::Kind::tooManyRunning);
        EXPECT_STREQ(error.what(), "There are already 2 background commands running. Stop one with KillShell first.");
    }
    EXPECT_EQ(jobs->kill("bash_1"), Status::killed());
    // A refused start hands out no number.
    EXPECT_EQ(start(*jobs, "true").id, "bash_3");
    jobs->shutdown();
}

TEST_F(BackgroundJobsTest, AnnouncesJobsThatEndOnTheirOwn)
{
    auto jobs = registry();
    start(*jobs, "exit 3", "dev server");
    EXPECT_EQ(waitForEnd(*jobs, "bash_1"), Status::exited(3));
    start(*jobs, "kill -SEGV $$");
    EXPECT_EQ(waitForEnd(*jobs, "bash_2"), Status::exited(139));
    std::string longCommand = "echo " + std::string(95, 'a');
    start(*jobs, longCommand + "\ntrue");
    waitForEnd(*jobs, "bash_3");
    start(*jobs, "true", "");
    waitForEnd(*jobs, "bash_4");

    auto notices = waitForNotices(*jobs, 4);
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0],
        "Background command bash_1 (dev server) finished with exit code 3. Read its output with BashOutput (bash_id: \"bash_1\").");
    EXPECT_EQ(notices[1],
        "Background command bash_2 (kill -SEGV $$) finished with exit code 139. Read its output with BashOutput (bash_id: \"bash_2\").");
    EXPECT_EQ(notices[2],
        "Background command bash_3 (" + longCommand.substr(0, 57)
            + "\u2026) finished with exit code 0. Read its output with BashOutput (bash_id: \"bash_3\").");
    EXPECT_TRUE(notices[3].starts_with("Background command bash_4 () finished"));
    EXPECT_TRUE(jobs->takeNotifications().empty());
}

TEST_F(BackgroundJobsTest, StopsJobsWithoutAnnouncingThem)
{
    auto jobs = registry();
    auto running = start(*jobs, "trap '' TERM; sleep 100 & wait");
    start(*jobs, "true");
    waitForEnd(*jobs, "bash_2");
    waitForNotices(*jobs, 1);

    EXPECT_EQ(jobs->kill("bash_1"), Status::killed());
    EXPECT_TRUE(waitUntilGone(running.pid));
    EXPECT_EQ(jobs->kill("bash_1"), Status::killed());
    EXPECT_EQ(jobs->kill("bash_2"), Status::exited(0));
    EXPECT_EQ(jobs->kill("bash_9"), std::nullopt);
    EXPECT_TRUE(jobs->takeNotifications().empty());
}

TEST_F(BackgroundJobsTest, ReadsOutputInPieces)
{
    auto jobs = registry();
    start(*jobs, "head -c 70000 /dev/zero | tr '\\0' a");
    waitForEnd(*jobs, "bash_1");
    struct Expected {
        std::size_t size;
        bool more;
    };
    for (auto expected : { Expected { 30000, true }, Expected { 30000, true }, Expected { 10000, false },
             Expected { 0, false } }) {
        auto read = jobs->read("bash_1");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text.size(), expected.size);
        EXPECT_EQ(read->moreAvailable, expected.more);
        EXPECT_EQ(read->status, Status::exited(0));
    }
    EXPECT_EQ(jobs->read("bash_9"), std::nullopt);
}

TEST_F(BackgroundJobsTest, HoldsBackACharacterCutByTheReadLimit)
{
    auto jobs = registry();
    start(*jobs, "head -c 29999 /dev/zero | tr '\\0' a; printf '\\303\\251z'");
    waitForEnd(*jobs, "bash_1");
    EXPECT_EQ(jobs->read("bash_1")->text.size(), 29999u);
    EXPECT_EQ(jobs->read("bash_1")->text, "\xC3\xA9z");

    start(*jobs, "printf 'ok\\303'");
    waitForEnd(*jobs, "bash_2");
    auto read = jobs->read("bash_2");
    EXPECT_EQ(read->text, "ok\xEF\xBF\xBD");
    EXPECT_FALSE(read->moreAvailable);
}

// The unread part can be nothing but the start of a character: the read gives
// nothing until the rest arrives, then the whole character, never U+FFFD.
TEST_F(BackgroundJobsTest, HoldsBackAnUnfinishedCharacterThatIsAllThereIsToRead)
{
    auto jobs = registry();
    auto gate = scratch / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    for (std::string lead : { "\\303", "\\342\\202", "\\360\\237\\230" }) {
        std::string tail = lead == "\\303" ? "\\251" : lead == "\\342\\202" ? "\\254" : "\\200";
        auto info = start(*jobs, "printf 'ab" + lead + "'; read _ < " + gate.string() + "; printf '" + tail + "'");
        auto log = scratch / "jobs" / (info.id + ".log");
        std::size_t leadSize = lead.size() / 4;
        for (int i = 0; i < 1000 && (!std::filesystem::exists(log) || std::filesystem::file_size(log) < 2 + leadSize); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(std::filesystem::file_size(log), 2 + leadSize);

        auto first = jobs->read(info.id);
        EXPECT_EQ(first->text, "ab");
        EXPECT_FALSE(first->moreAvailable);
        auto second = jobs->read(info.id);
        EXPECT_EQ(second->text, "");
        EXPECT_FALSE(second->moreAvailable);

        std::ofstream(gate) << "\n";
        waitForEnd(*jobs, info.id);
        std::string whole = jobs->read(info.id)->text;
        EXPECT_TRUE(whole == "\u00e9" || whole == "\u20ac" || whole == "\U0001F600") << whole;
        EXPECT_EQ(whole.size(), leadSize + 1);
    }
}

TEST_F(BackgroundJobsTest, FiltersLinesButConsumesThemAll)
{
    auto jobs = registry();
    start(*jobs, "printf 'a\\n\\nb\\nc\\n'");
    waitForEnd(*jobs, "bash_1");
    Regex aOrB("a|b");
    EXPECT_EQ(jobs->read("bash_1", &aOrB)->text, "a\nb");
    EXPECT_EQ(jobs->read("bash_1")->text, "");

    start(*jobs, "echo x");
    waitForEnd(*jobs, "bash_2");
    Regex none("nothing");
    EXPECT_EQ(jobs->read("bash_2", &none)->text, "");
    EXPECT_EQ(jobs->read("bash_2")->text, "");
}

TEST_F(BackgroundJobsTest, CompactsALogAtALineStart)
{
    auto jobs = registry(10, 1000, 400, std::chrono::milliseconds(20));
    // 30 lines of 99 bytes: 2970 bytes, then the job waits.
    start(*jobs, "for i in $(seq 1 30); do printf '%098d\\n' $i; done; sleep 100");
    // On a busy machine the lines can straddle a compaction: the log is then
    // compacted twice, and what is kept and dropped ends the same.
    std::optional<BackgroundJobs::Read> read;
    for (int i = 0; i < 500; ++i) {
        if (jobs->droppedBytes("bash_1") >= 2574)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    read = jobs->read("bash_1");
    // The tail of 400 bytes starts inside line 26; the kept part starts at 27.
    std::string kept;
    for (int line = 27; line <= 30; ++line)
        kept += std::string(96, '0') + std::to_string(line) + "\n";
    EXPECT_EQ(read->text,
        "[2574 bytes of older output were discarded because the command wrote more than the log keeps]\n" + kept);
    EXPECT_EQ(jobs->droppedBytes("bash_1"), 2574);
    EXPECT_EQ(jobs->read("bash_1")->text, "");
    jobs->shutdown();
}

TEST_F(BackgroundJobsTest, ACompactionThatCannotRewriteTheLogKeepsItConsistentAndSaysSo)
{
    auto jobs = registry(10, 1000, 400, std::chrono::hours(1)); // only reads compact
    start(*jobs, "for i in $(seq 1 30); do printf '%098d\\n' $i; done; sleep 100");
    auto log = scratch / "jobs" / "bash_1.log";
    for (int i = 0; i < 500 && std::filesystem::file_size(log) < 2970; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(std::filesystem::file_size(log), 2970u);

    // Files of this process may not grow past 200 bytes: the rewrite of the
    // 396 kept bytes stops half-way, after the log was already cut.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto read = jobs->read("bash_1");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    std::string kept;
    for (int line = 27; line <= 30; ++line)
        kept += std::string(96, '0') + std::to_string(line) + "\n";
    EXPECT_EQ(read->text,
        "[the log could not be rewritten (" + std::string(std::strerror(EFBIG))
            + "), so part of the output kept from before was lost]\n"
              "[2770 bytes of older output were discarded because the command wrote more than the log keeps]\n"
            + kept.substr(0, 200));
    EXPECT_EQ(std::filesystem::file_size(log), 200u) << "what the log holds is what was accounted for";
    EXPECT_EQ(jobs->droppedBytes("bash_1"), 2770);
    EXPECT_EQ(jobs->read("bash_1")->text, "") << "the loss is told once";
    jobs->shutdown();
}

TEST_F(BackgroundJobsTest, CompactionLosesNothingTheChildWritesMeanwhile)
{
    // Small limits and a fast monitor: many compactions while the child writes.
    auto jobs = registry(10, 20000, 5000, std::chrono::milliseconds(1));
    start(*jobs, "for i in $(seq 1 40000); do echo \"line $i\"; done");
    std::string text;
    std::int64_t notices = 0;
    Status status = Status::running();
    while (status == Status::running() || jobs->info("bash_1")->status == Status::running()) {
        auto read = jobs->read("bash_1");
        status = read->status;
        std::string chunk = read->text;
        if (chunk.starts_with("[")) {
            auto end = chunk.find('\n');
            notices += std::stoll(chunk.substr(1, chunk.find(' ') - 1));
            chunk.erase(0, end + 1);
        }
        text += chunk;
        if (read->text.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (true) {
        auto read = jobs->read("bash_1");
        if (read->text.empty())
            break;
        text += read->text;
    }
    std::int64_t written = 0;
    for (int i = 1; i <= 40000; ++i)
        written += static_cast<std::int64_t>(std::string("line " + std::to_string(i) + "\n").size());
    EXPECT_GT(jobs->droppedBytes("bash_1"), 0);
    // Every byte was either read or announced as discarded: none vanished.
    EXPECT_EQ(static_cast<std::int64_t>(text.size()) + notices, written);
    EXPECT_TRUE(text.ends_with("line 40000\n"));
}

TEST_F(BackgroundJobsTest, LeavesALogOfExactlyTheLimitAlone)
{
    auto jobs = registry(10, 1000, 400, std::chrono::milliseconds(10));
    start(*jobs, "head -c 1000 /dev/zero | tr '\\0' a");
    waitForEnd(*jobs, "bash_1");
    EXPECT_EQ(jobs->read("bash_1")->text.size(), 1000u);
    EXPECT_EQ(jobs->droppedBytes("bash_1"), 0);
}

TEST_F(BackgroundJobsTest, ShutdownStopsEverythingAndRemovesTheLogs)
{
    auto jobs = registry();
    auto first = start(*jobs, "sleep 100");
    auto second = start(*jobs, "sleep 100 & wait");
    jobs->shutdown();
    EXPECT_FALSE(std::filesystem::exists(scratch / "jobs"));
    for (const auto& info : jobs->list())
        EXPECT_EQ(info.status, Status::killed());
    EXPECT_TRUE(waitUntilGone(first.pid));
    EXPECT_TRUE(waitUntilGone(second.pid));
    EXPECT_TRUE(jobs->takeNotifications().empty());
}

TEST_F(BackgroundJobsTest, ReleasingTheRegistryKillsItsJobs)
{
    auto jobs = registry();
    auto info = start(*jobs, "sleep 100");
    std::string id = info.id;
    jobs.reset();
    EXPECT_TRUE(waitUntilGone(info.pid));
}

TEST_F(BackgroundJobsTest, GivesTheChildEmptyInputAndTheGivenFolder)
{
    auto jobs = registry();
    start(*jobs, "cat; pwd");
    EXPECT_EQ(waitForEnd(*jobs, "bash_1"), Status::exited(0));
    EXPECT_EQ(jobs->read("bash_1")->text, scratch.path().string() + "\n");
}
