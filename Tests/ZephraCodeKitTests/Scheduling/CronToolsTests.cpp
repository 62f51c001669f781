#include "ZephraCodeKit/Tooling/SchedulerStore.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/CronCreateTool.h"
#include "ZephraCodeKit/Tools/CronDeleteTool.h"
#include "ZephraCodeKit/Tools/CronListTool.h"
#include "ZephraModelKit/Support/Text.h"

#include "../Shell/ShellTestSupport.h"
#include "SchedulingTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

const std::string afterCreate
    = " The prompt runs in this session when it is idle, and the task comes back when this project is opened again.";

// A session in São Paulo whose schedule is kept in a scratch folder; 10:07
// local time on 2 March 2026.
struct CronToolsTest : ::testing::Test {
    ScratchFolder folder;
    ManualClock clock { utc("2026-03-02T13:07:00Z") };
    std::shared_ptr<Scheduler> scheduler = std::make_shared<Scheduler>(clock.clock(),
        *Calendar::gregorian("America/Sao_Paulo"), 50,
        std::make_shared<const SchedulerStore>(folder / "scheduled" / "key.json"));
    ToolContext context = makeContext(scheduler);

    static ToolContext makeContext(std::shared_ptr<Scheduler> scheduler)
    {
        ToolContext made(std::filesystem::current_path());
        made.scheduler = std::move(scheduler);
        return made;
    }

    ToolOutput create(const JSONValue& input) { return CronCreateTool().run(input, context, {}); }
    ToolOutput list() { return CronListTool().run(JSONValue::object({}), context, {}); }
    ToolOutput remove(const JSONValue& input) { return CronDeleteTool().run(input, context, {}); }
};

} // namespace

TEST_F(CronToolsTest, CreateAnswersWithTheTaskLine)
{
    EXPECT_EQ(create(JSONValue::object({ { "cron", "*/15 * * * *" }, { "prompt", "Check the deploy" } })),
        ToolOutput("Scheduled cron_1 (recurring, a cada 15 minutos): next run 2026-03-02 10:15. It expires after 7 days."
                + afterCreate,
            false));
    EXPECT_EQ(create(JSONValue::object({ { "cron", "30 9 * * 1-5" }, { "prompt", "standup" }, { "recurring", false } })),
        ToolOutput("Scheduled cron_2 (one-shot, dias \u00fateis \u00e0s 09:30): next run 2026-03-03 09:30." + afterCreate,
            false));
    // Only a boolean counts; anything else leaves the default.
    auto third = create(JSONValue::object({ { "cron", "0 9 * * *" }, { "prompt", "p" }, { "recurring", "no" } }));
    EXPECT_TRUE(third.text.starts_with("Scheduled cron_3 (recurring, todo dia \u00e0s 09:00): next run 2026-03-03 09:00."))
        << third.text;
    EXPECT_EQ(scheduler->list().size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(folder / "scheduled" / "key.json"));
}

TEST_F(CronToolsTest, CreateRefusesBadInput)
{
    const std::string cronRequired = "cron is required, for example \"*/15 * * * *\"";
    const std::pair<JSONValue, std::string> cases[] = {
        { JSONValue::object({ { "prompt", "p" } }), cronRequired },
        { JSONValue::object({ { "cron", "" }, { "prompt", "p" } }), cronRequired },
        { JSONValue::object({ { "cron", 5 }, { "prompt", "p" } }), cronRequired },
        { JSONValue::object({ { "cron", "* * * * *" } }), "prompt is required" },
        { JSONValue::object({ { "cron", "* * * * *" }, { "prompt", 5 } }), "prompt is required" },
        { JSONValue::object({ { "cron", "* * * * *" }, { "prompt", "" } }), "The prompt to schedule is empty." },
        { JSONValue::object({ { "cron", "0 24 * * *" }, { "prompt", " \n " } }), "The prompt to schedule is empty." },
        { JSONValue::object({ { "cron", "0 24 * * *" }, { "prompt", "p" } }), "The hour field has 24, outside 0-23." },
        { JSONValue::object({ { "cron", "0 0 30 2 *" }, { "prompt", "p" } }),
            "'0 0 30 2 *' never fires: no day of the year matches it." },
        { JSONValue::object({ { "cron", "* * * * *" }, { "prompt", std::string(10001, 'x') } }),
            "The prompt is longer than 10000 characters." },
        { JSONValue("not an object"), cronRequired },
    };
    for (const auto& [input, error] : cases)
        EXPECT_EQ(create(input), ToolOutput::error(error)) << input.serialized();
    EXPECT_TRUE(scheduler->list().empty());

    for (int i = 0; i < 50; ++i)
        scheduler->create("* * * * *", "p", true);
    EXPECT_EQ(create(JSONValue::object({ { "cron", "* * * * *" }, { "prompt", "p" } })),
        ToolOutput::error("There are already 50 scheduled tasks. Delete one with CronDelete first."));
}

TEST_F(CronToolsTest, CreateWarnsWhenTheScheduleCannotBeSaved)
{
    writeText(folder / "blocked", "a file where a folder should be");
    auto blocked = std::make_shared<Scheduler>(clock.clock(), *Calendar::gregorian("America/Sao_Paulo"), 50,
        std::make_shared<const SchedulerStore>(folder / "blocked" / "scheduled" / "key.json"));
    context.scheduler = blocked;
    auto output = create(JSONValue::object({ { "cron", "*/15 * * * *" }, { "prompt", "p" } }));
    auto problem = blocked->storageProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(output,
        ToolOutput("Scheduled cron_1 (recurring, a cada 15 minutos): next run 2026-03-02 10:15. It expires after 7 days."
                + afterCreate + " Warning: the schedule could not be saved (" + *problem
                + "), so it will not survive a restart.",
            false));
}

TEST_F(CronToolsTest, ListShowsOneLinePerTaskSoonestFirst)
{
    EXPECT_EQ(list(), ToolOutput("No scheduled tasks.", false));

    std::string eighty;
    for (int i = 0; i < 80; ++i)
        eighty += i % 2 ? "e\u0301" : "x"; // 80 characters, 120 code points
    scheduler->create("0 12 * * *", "\n\n  first real line\nsecond", true);
    scheduler->create("30 9 * * 1-5", eighty, false);
    scheduler->create("0 11 * * *", eighty + "y\nmore", true);
    EXPECT_EQ(list(),
        ToolOutput("cron_3 (recurring, todo dia \u00e0s 11:00): next run 2026-03-02 11:00 \u2014 cron \"0 11 * * *\" \u2014 "
                + std::string(text::graphemePrefix(eighty, 79)) + "\u2026\n"
                + "cron_1 (recurring, todo dia \u00e0s 12:00): next run 2026-03-02 12:00 \u2014 cron \"0 12 * * *\" \u2014 "
                  "first real line\n"
                + "cron_2 (one-shot, dias \u00fateis \u00e0s 09:30): next run 2026-03-03 09:30 \u2014 cron \"30 9 * * 1-5\" "
                  "\u2014 "
                + eighty,
            false));
}

TEST(CronListTool, DescribesATaskInTheCalendarsTime)
{
    Scheduler::Task task {
        .id = "cron_3",
        .cron = CronExpression("30 9 * * 1-5"),
        .prompt = "p",
        .recurring = true,
        .createdAt = utc("2026-02-27T12:00:00Z"),
        .nextFire = utc("2026-03-02T12:30:00Z"),
        .expiresAt = utc("2026-03-06T12:00:00Z"),
    };
    EXPECT_EQ(CronListTool::describe(task, *Calendar::gregorian("America/Sao_Paulo")),
        "cron_3 (recurring, dias \u00fateis \u00e0s 09:30): next run 2026-03-02 09:30");
    EXPECT_EQ(CronListTool::describe(task, Calendar::gregorianUTC()),
        "cron_3 (recurring, dias \u00fateis \u00e0s 09:30): next run 2026-03-02 12:30");

    const std::pair<std::string, std::string> lines[] = {
        { "one", "one" },
        { "\n\none\ntwo", "one" },
        { "  \nx", "  " },
        { std::string(81, 'a'), std::string(79, 'a') + "\u2026" },
        { std::string(80, 'a') + "\n", std::string(80, 'a') },
    };
    for (const auto& [prompt, line] : lines)
        EXPECT_EQ(CronListTool::firstLine(prompt), line) << prompt;
}

TEST_F(CronToolsTest, DeleteCancelsByIdOrNamesTheKnownOnes)
{
    EXPECT_EQ(remove(JSONValue::object({ { "id", "cron_9" } })),
        ToolOutput::error("No scheduled task with id cron_9. There are none."));
    scheduler->create("0 12 * * *", "a", true);
    scheduler->create("0 11 * * *", "b", true);
    EXPECT_EQ(remove(JSONValue::object({ { "id", "cron_9" } })),
        ToolOutput::error("No scheduled task with id cron_9. Known ids: cron_2, cron_1."));
    EXPECT_EQ(remove(JSONValue::object({ { "id", "" } })), ToolOutput::error("id is required"));
    EXPECT_EQ(remove(JSONValue::object({ { "id", 2 } })), ToolOutput::error("id is required"));
    EXPECT_EQ(remove(JSONValue::object({ { "id", "cron_2" } })), ToolOutput("Cancelled cron_2.", false));
    EXPECT_EQ(list().text.find("cron_2"), std::string::npos);
    EXPECT_NE(list().text.find("cron_1"), std::string::npos);
}

TEST(CronTools, WithoutASchedulerEveryToolSaysSo)
{
    ToolContext context(std::filesystem::current_path());
    const ToolOutput unavailable = ToolOutput::error("Scheduling is not available in this session.");
    auto input = JSONValue::object({ { "cron", "* * * * *" }, { "prompt", "p" }, { "id", "cron_1" } });
    EXPECT_EQ(CronCreateTool().run(input, context, {}), unavailable);
    EXPECT_EQ(CronListTool().run(input, context, {}), unavailable);
    EXPECT_EQ(CronDeleteTool().run(input, context, {}), unavailable);
}

TEST(CronTools, NamesSchemasAndDescriptions)
{
    CronCreateTool create;
    CronListTool list;
    CronDeleteTool remove;
    EXPECT_EQ(create.name(), "CronCreate");
    EXPECT_FALSE(create.isReadOnly());
    EXPECT_EQ(create.description(),
        "Schedules a prompt to run later in this project, on a cron schedule in the user's local time. When the time "
        "comes and the session is idle, the prompt is sent as if the user had typed it. Use it for reminders and for "
        "checking on something later (a deploy, a build). Recurring tasks expire after 7 days; one-shot tasks "
        "(recurring: false) run once. Missed runs while the session was busy collapse into one.");
    EXPECT_EQ(create.inputSchema(),
        JSONValue::parse(R"({"type": "object", "properties": {
            "cron": {"type": "string", "description": "Five fields: minute hour day-of-month month day-of-week, such as \"*/15 * * * *\" or \"30 9 * * 1-5\""},
            "prompt": {"type": "string", "description": "What to do when it runs, written as the user would write it"},
            "recurring": {"type": "boolean", "description": "true (default) repeats on the schedule; false runs once"}},
            "required": ["cron", "prompt"]})"));

    EXPECT_EQ(list.name(), "CronList");
    EXPECT_TRUE(list.isReadOnly());
    EXPECT_EQ(list.description(), "Lists the prompts scheduled in this session, soonest first.");
    EXPECT_EQ(list.inputSchema(), JSONValue::parse(R"({"type": "object", "properties": {}})"));

    EXPECT_EQ(remove.name(), "CronDelete");
    EXPECT_FALSE(remove.isReadOnly());
    EXPECT_EQ(remove.description(), "Cancels a scheduled prompt by its id (from CronCreate or CronList).");
    EXPECT_EQ(remove.inputSchema(),
        JSONValue::parse(R"({"type": "object", "properties": {"id": {"type": "string", "description": "The id, such as cron_1"}}, "required": ["id"]})"));
}
