// Scheduled prompts as rows, from the engine's real scheduler with an
// injected clock in a fixed time zone.
#include "ZephraAppKit/Session/ScheduledTaskListModel.h"
#include "ZephraAppKit/Session/ScheduledTaskRow.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

ScheduledTaskRow row(std::string id, std::string title, std::string schedule, std::string next)
{
    ScheduledTaskRow value;
    value.id = std::move(id);
    value.title = std::move(title);
    value.scheduleText = std::move(schedule);
    value.nextText = std::move(next);
    return value;
}

class ScheduledTaskRowTest : public ::testing::Test {
protected:
    // Builds a moment in the calendar's zone from a day number and the seconds since midnight;
    // 18:30 gives 18·3600 + 30·60 = 66600.
    Date at(int month, int day, int hour, int minute) const
    {
        return calendar.moment(civil::daysFromDate({ 2026, month, day }), hour * 3600 + minute * 60);
    }

    Calendar calendar = *Calendar::gregorian("America/Sao_Paulo");
    Date now = at(3, 3, 9, 0);
    // The clock reads `now`, so assigning `now` moves both the scheduler and the model forward.
    Clock clock = [this] { return now; };
};

TEST_F(ScheduledTaskRowTest, Describe)
{
    // Each case is (current moment, date, text). A date on the previous, same or next calendar day
    // gets relative wording, while other dates get day/month in either direction. The first case
    // crosses midnight by only two minutes.
    const std::vector<std::tuple<Date, Date, std::string>> cases {
        { at(3, 3, 23, 59), at(3, 4, 0, 1), "amanhã às 00:01" },
        { at(3, 3, 9, 0), at(3, 3, 18, 30), "hoje às 18:30" },
        { at(3, 3, 9, 0), at(3, 2, 7, 5), "ontem às 07:05" },
        { at(3, 3, 9, 0), at(3, 5, 9, 5), "05/03 às 09:05" },
        { at(3, 3, 9, 0), at(2, 20, 9, 5), "20/02 às 09:05" },
    };
    for (const auto& [current, date, expected] : cases)
        EXPECT_EQ(ScheduledTaskRow::describe(date, current, calendar), expected) << expected;
}

TEST_F(ScheduledTaskRowTest, RowsOfTheSchedulersTasks)
{
    Scheduler scheduler(clock, calendar, 50, nullptr);
    // The title is the first non-blank line. A 61-character prompt is cut to 59 characters plus an
    // ellipsis, while 60 characters fit whole. Rows come sorted by next run: 09:05, 12:00, then
    // the later day.
    auto recurring = scheduler.create("*/5 * * * *", "\n\nCheck the build\nthen report", true);
    // A one-shot task at 09:05 on a fixed day; being non-recurring adds a suffix to its schedule
    // text.
    auto once = scheduler.create("5 9 5 3 *", std::string(61, 'x'), false);
    auto exact = scheduler.create("0 12 * * *", std::string(60, 'y'), true);

    ScheduledTaskListModel model(calendar, clock);
    model.setTasks(scheduler.list());
    EXPECT_EQ(model.rows(),
        (std::vector<ScheduledTaskRow> {
            row(recurring.id, "Check the build", recurring.cron.summary(), "Próxima: hoje às 09:05"),
            row(exact.id, std::string(60, 'y'), exact.cron.summary(), "Próxima: hoje às 12:00"),
            row(once.id, std::string(59, 'x') + "…", once.cron.summary() + " · uma vez", "Próxima: 05/03 às 09:05"),
        }));
    EXPECT_EQ(model.summary(), "3 agendadas");

    int removed = 0, changed = 0, inserted = 0;
    auto* rows = model.rowList();
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    int summaries = 0;
    QObject::connect(&model, &ScheduledTaskListModel::summaryChanged, [&] { ++summaries; });

    // Two days later the one-shot task fires and goes; the others move on.
    now = at(3, 5, 9, 6);
    // At 09:06 two days later, all three tasks are due. Taking them removes the one-shot task, and
    // deleting `exact` leaves only the recurring task, next due at 09:10.
    EXPECT_EQ(scheduler.takeDue().size(), 3u);
    scheduler.deleteTask(exact.id);
    model.setTasks(scheduler.list());
    EXPECT_EQ(model.rows(),
        (std::vector<ScheduledTaskRow> {
            row(recurring.id, "Check the build", recurring.cron.summary(), "Próxima: hoje às 09:10") }));
    EXPECT_EQ(model.summary(), "1 agendada");
    // The model updates in place: two row removals, one change for the surviving row, no
    // insertion, and a single summary notification.
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(summaries, 1);
    // The role UserRole + 3 carries the row's next-run text.
    EXPECT_EQ(rows->data(rows->index(0), Qt::UserRole + 3).toString(), "Próxima: hoje às 09:10");

    model.setTasks({});
    // With no tasks, the summary is an empty optional and its QML-facing value is null.
    EXPECT_FALSE(model.summary());
    EXPECT_TRUE(model.summaryValue().isNull());
}

TEST_F(ScheduledTaskRowTest, TitleOfABlankPrompt)
{
    Scheduler::Task task { "cron_9", CronExpression("0 9 * * *"), "\n\n", true, now, at(3, 4, 9, 0), now };
    // A prompt with only blank lines keeps its raw text as the title, instead of some placeholder.
    EXPECT_EQ(ScheduledTaskRow(task, now, calendar).title, "\n\n");
}

} // namespace
} // namespace zephra
