#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/SchedulerStore.h"

#include "../Shell/ShellTestSupport.h"
#include "SchedulingTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

std::vector<std::string> idsOf(const std::vector<Scheduler::Task>& tasks)
{
    std::vector<std::string> ids;
    for (const auto& task : tasks)
        ids.push_back(task.id);
    return ids;
}

template<typename Error>
std::string refusal(Scheduler& scheduler, std::string_view cron, std::string_view prompt)
{
    try {
        scheduler.create(cron, prompt, true);
    } catch (const Error& error) {
        return error.what();
    }
    return "(created)";
}

struct SchedulerTest : ::testing::Test {
    ManualClock clock { utc("2026-03-02T10:00:30Z") };
    Scheduler scheduler { clock.clock(), Calendar::gregorianUTC(), 50, nullptr };
};

} // namespace

TEST_F(SchedulerTest, CreatesTasksWithTrimmedPromptsAndFreshIds)
{
    auto first = scheduler.create(" */15 * * * * ", "\n  look at the deploy \t\n", true);
    EXPECT_EQ(first.id, "cron_1");
    EXPECT_EQ(first.cron.source(), "*/15 * * * *");
    EXPECT_EQ(first.prompt, "look at the deploy");
    EXPECT_TRUE(first.recurring);
    EXPECT_EQ(first.createdAt, utc("2026-03-02T10:00:30Z"));
    EXPECT_EQ(first.nextFire, utc("2026-03-02T10:15:00Z"));
    EXPECT_EQ(first.expiresAt, utc("2026-03-09T10:00:30Z"));
    EXPECT_EQ(scheduler.list(), std::vector<Scheduler::Task>({ first }));

    EXPECT_TRUE(scheduler.deleteTask("cron_1"));
    EXPECT_FALSE(scheduler.deleteTask("cron_1"));
    auto second = scheduler.create("0 9 * * *", "standup", false);
    EXPECT_EQ(second.id, "cron_2");
    EXPECT_FALSE(second.recurring);
    EXPECT_EQ(second.nextFire, utc("2026-03-03T09:00:00Z"));
}

TEST_F(SchedulerTest, RefusesInTheOrderOfItsChecks)
{
    // The prompt is looked at before the expression.
    EXPECT_EQ(refusal<Scheduler::SchedulerError>(scheduler, "bad", " \n\t\u2003"), "The prompt to schedule is empty.");

    // Characters are what the user sees: "é" written as e + U+0301 is one.
    std::string accented;
    for (int i = 0; i < 10000; ++i)
        accented += "e\u0301";
    EXPECT_EQ(scheduler.create("* * * * *", "  " + accented + "\n", true).prompt, accented);
    EXPECT_EQ(refusal<Scheduler::SchedulerError>(scheduler, "* * * * *", accented + "x"),
        "The prompt is longer than 10000 characters.");
    try {
        scheduler.create("* * * * *", std::string(10001, 'a'), true);
        ADD_FAILURE();
    } catch (const Scheduler::SchedulerError& error) {
        EXPECT_EQ(error, Scheduler::SchedulerError::promptTooLong(10000));
    }

    EXPECT_EQ(refusal<CronExpression::Invalid>(scheduler, "0 24 * * *", "x"), "The hour field has 24, outside 0-23.");

    for (int i = 1; i < 50; ++i)
        scheduler.create("* * * * *", "p", true);
    EXPECT_EQ(refusal<Scheduler::SchedulerError>(scheduler, "not even cron", "p"),
        "There are already 50 scheduled tasks. Delete one with CronDelete first.");
    // Refusals used no id.
    EXPECT_TRUE(scheduler.deleteTask("cron_1"));
    EXPECT_EQ(scheduler.create("* * * * *", "p", true).id, "cron_51");
}

TEST(Scheduler, AnExpressionWithNoTimeLeftInTheSearchRangeNeverFires)
{
    // Valid when checked from 2024, but nothing fires within eight years of 2033.
    ManualClock clock(utc("2033-01-01T00:00:00Z"));
    Scheduler scheduler(clock.clock(), Calendar::gregorianUTC(), 50, nullptr);
    EXPECT_EQ(refusal<CronExpression::Invalid>(scheduler, "0 0 29 2  */4", "p"), "'0 0 29 2  */4' never fires.");
    EXPECT_TRUE(scheduler.list().empty());
}

TEST_F(SchedulerTest, TakesDueTasksOnceAndAdvancesRecurringOnes)
{
    auto quarterly = scheduler.create("*/15 * * * *", "check", true);
    clock.set(utc("2026-03-02T10:47:00Z"));
    auto due = scheduler.takeDue();
    ASSERT_EQ(due.size(), 1u);
    // Handed out as it fell due; the missed runs collapsed into this one.
    EXPECT_EQ(due[0], quarterly);
    EXPECT_EQ(scheduler.list()[0].nextFire, utc("2026-03-02T11:00:00Z"));
    EXPECT_TRUE(scheduler.takeDue().empty());

    // Due exactly at its moment.
    clock.set(utc("2026-03-02T11:00:00Z"));
    EXPECT_EQ(idsOf(scheduler.takeDue()), std::vector<std::string>({ "cron_1" }));
    EXPECT_EQ(scheduler.list()[0].nextFire, utc("2026-03-02T11:15:00Z"));
}

TEST_F(SchedulerTest, RecurringTasksEndAtTheirExpiryOneShotsRunOnceHoweverLate)
{
    // Both expire at 2026-03-09T10:00:30.
    scheduler.create("0 10 * * *", "daily", true);
    scheduler.create("0 12 * * *", "daily noon", true);

    // The run after this one would lie past the expiry: this is the last.
    clock.set(utc("2026-03-09T10:00:00Z"));
    auto due = scheduler.takeDue();
    EXPECT_EQ(idsOf(due), std::vector<std::string>({ "cron_2", "cron_1" }));
    EXPECT_EQ(due[0].nextFire, utc("2026-03-02T12:00:00Z"));
    EXPECT_EQ(due[1].nextFire, utc("2026-03-03T10:00:00Z"));
    EXPECT_TRUE(scheduler.list().empty());

    // Found due only after its expiry (the app was closed for eight days):
    // dropped without running.
    scheduler.create("0 12 * * *", "noon", true);
    clock.set(utc("2026-03-17T12:00:00Z"));
    EXPECT_TRUE(scheduler.takeDue().empty());
    EXPECT_TRUE(scheduler.list().empty());

    // A one-shot task never expires.
    scheduler.create("0 0 1 4 *", "late", false);
    clock.set(utc("2026-05-20T00:00:00Z"));
    EXPECT_EQ(idsOf(scheduler.takeDue()), std::vector<std::string>({ "cron_4" }));
    EXPECT_TRUE(scheduler.list().empty());
}

TEST_F(SchedulerTest, OrdersTasksDueTogetherByIdText)
{
    for (int i = 1; i <= 10; ++i)
        scheduler.create("0 11 * * *", "p" + std::to_string(i), false);
    for (int i = 3; i <= 9; ++i)
        scheduler.deleteTask("cron_" + std::to_string(i));
    scheduler.create("30 10 * * *", "earlier", false);
    EXPECT_EQ(idsOf(scheduler.list()), std::vector<std::string>({ "cron_11", "cron_1", "cron_10", "cron_2" }));
    clock.set(utc("2026-03-02T12:00:00Z"));
    EXPECT_EQ(idsOf(scheduler.takeDue()), std::vector<std::string>({ "cron_11", "cron_1", "cron_10", "cron_2" }));
}

TEST(Scheduler, ReadsCronInItsCalendar)
{
    // 10:07 in São Paulo is 13:07 UTC.
    ManualClock clock(utc("2026-03-02T13:07:00Z"));
    Scheduler scheduler(clock.clock(), *Calendar::gregorian("America/Sao_Paulo"), 50, nullptr);
    EXPECT_EQ(scheduler.create("30 9 * * 1-5", "p", true).nextFire, utc("2026-03-03T12:30:00Z"));
}

TEST(Scheduler, TasksComeBackAfterARestart)
{
    ScratchFolder folder;
    auto store = std::make_shared<const SchedulerStore>(folder / "scheduled" / "0123456789abcdef.json");
    ManualClock clock(utc("2026-03-02T10:00:30Z"));
    std::vector<Scheduler::Task> before;
    {
        Scheduler scheduler(clock.clock(), Calendar::gregorianUTC(), 50, store);
        scheduler.create("*/15 * * * *", "a", true);
        scheduler.create("0 9 * * *", "b \"quoted\"\n\\ line", false);
        scheduler.create("0 8 * * *", "c", true);
        scheduler.deleteTask("cron_3");
        before = scheduler.list();
        EXPECT_FALSE(scheduler.storageProblem());
    }
    Scheduler again(clock.clock(), Calendar::gregorianUTC(), 50, store);
    EXPECT_EQ(again.list(), before);
    // The counter was stored too: cron_3 is not handed out again.
    EXPECT_EQ(again.create("* * * * *", "d", true).id, "cron_4");
}

TEST(Scheduler, CounterCoversEveryStoredId)
{
    ScratchFolder folder;
    auto file = folder / "tasks.json";
    writeText(file, R"({"version": 1, "counter": 2, "tasks": [
        {"id": "cron_3", "cron": "0 9 * * *", "prompt": "a", "recurring": true,
         "createdAt": 1772445600, "nextFire": 1772528400, "expiresAt": 1773050400},
        {"id": "cron_7", "cron": "0 9 * * *", "prompt": "b", "recurring": true,
         "createdAt": 1772445600, "nextFire": 1772528400, "expiresAt": 1773050400},
        {"id": "cron_x", "cron": "0 9 * * *", "prompt": "c", "recurring": true,
         "createdAt": 1772445600, "nextFire": 1772528400, "expiresAt": 1773050400}]})");
    Scheduler scheduler(Calendar::gregorianUTC(), 50, std::make_shared<const SchedulerStore>(file));
    EXPECT_EQ(scheduler.list().size(), 3u);
    EXPECT_EQ(scheduler.create("* * * * *", "d", true).id, "cron_8");
}

TEST(Scheduler, WritesOnlyWhenSomethingChanged)
{
    ScratchFolder folder;
    auto file = folder / "scheduled" / "key.json";
    ManualClock clock(utc("2026-03-02T10:00:30Z"));
    Scheduler scheduler(clock.clock(), Calendar::gregorianUTC(), 50, std::make_shared<const SchedulerStore>(file));
    EXPECT_FALSE(scheduler.deleteTask("cron_1"));
    EXPECT_TRUE(scheduler.takeDue().empty());
    EXPECT_FALSE(std::filesystem::exists(file));

    scheduler.create("0 12 * * *", "p", true);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    EXPECT_TRUE(scheduler.takeDue().empty());
    EXPECT_FALSE(scheduler.deleteTask("cron_9"));
    EXPECT_FALSE(std::filesystem::exists(file));
    clock.set(utc("2026-03-02T12:00:00Z"));
    EXPECT_EQ(scheduler.takeDue().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(Scheduler, AFailedSaveKeepsTheChangeAndIsReportedUntilASaveSucceeds)
{
    ScratchFolder folder;
    // A plain file where the folder should be: no one, root included, can
    // create the folder.
    writeText(folder / "data", "not a folder");
    ManualClock clock(utc("2026-03-02T10:00:30Z"));
    Scheduler scheduler(clock.clock(), Calendar::gregorianUTC(), 50,
        std::make_shared<const SchedulerStore>(folder / "data" / "scheduled" / "key.json"));
    auto task = scheduler.create("0 12 * * *", "p", true);
    EXPECT_EQ(scheduler.list(), std::vector<Scheduler::Task>({ task }));
    auto problem = scheduler.storageProblem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find((folder / "data" / "scheduled").string()), std::string::npos) << *problem;

    std::filesystem::remove(folder / "data");
    EXPECT_TRUE(scheduler.deleteTask(task.id));
    EXPECT_FALSE(scheduler.storageProblem());
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "scheduled" / "key.json"));
}

TEST(Scheduler, OperationsFromManyThreadsNeverShareAnId)
{
    ScratchFolder folder;
    ManualClock clock(utc("2026-03-02T10:00:30Z"));
    Scheduler scheduler(clock.clock(), Calendar::gregorianUTC(), 1000,
        std::make_shared<const SchedulerStore>(folder / "key.json"));
    std::vector<std::vector<std::string>> made(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < made.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    made[t].push_back(scheduler.create("* * * * *", "p", false).id);
                    scheduler.takeDue();
                    scheduler.list();
                }
            });
        }
    }
    std::set<std::string> ids;
    for (const auto& list : made)
        ids.insert(list.begin(), list.end());
    EXPECT_EQ(ids.size(), 40u);
    Scheduler reloaded(Calendar::gregorianUTC(), 1000, std::make_shared<const SchedulerStore>(folder / "key.json"));
    EXPECT_EQ(reloaded.list().size(), 40u);
}

TEST_F(SchedulerTest, RestoredFiringsAreDueAgain)
{
    auto recurring = scheduler.create("*/15 * * * *", "check", true);
    auto once = scheduler.create("30 10 2 3 *", "once", false);
    clock.set(utc("2026-03-02T10:31:00Z"));
    auto taken = scheduler.takeDue();
    ASSERT_EQ(idsOf(taken), (std::vector<std::string> { "cron_1", "cron_2" }));
    EXPECT_TRUE(scheduler.takeDue().empty());
    EXPECT_EQ(idsOf(scheduler.list()), std::vector<std::string> { "cron_1" });

    // Their session went away before it ran them: both come due again, the
    // one-shot task as it was, the recurring one at its earlier moment.
    scheduler.restore(taken);
    auto again = scheduler.takeDue();
    EXPECT_EQ(idsOf(again), (std::vector<std::string> { "cron_1", "cron_2" }));
    EXPECT_EQ(again[1].prompt, "once");
    EXPECT_EQ(idsOf(scheduler.list()), std::vector<std::string> { "cron_1" });
    EXPECT_EQ(scheduler.list()[0].nextFire, utc("2026-03-02T10:45:00Z"));
}
