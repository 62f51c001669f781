/*
 * Builds the texts of one scheduled task and the list's count text, in Portuguese. The title is
 * the prompt's first line shortened to `titleLimit`. The schedule is the cron summary, marked when
 * the task runs once. The next run is described by comparing calendar day numbers with now.
 */
#include "ZephraAppKit/Session/ScheduledTaskRow.h"

#include "ZephraAppKit/Session/ComposerText.h"

#include <cstdio>

namespace zephra {

namespace {

constexpr std::size_t titleLimit = 60;

std::string twoNumbers(int first, int second, char separator)
{
    char buffer[16];
    // `%02d` pads to two digits: (9, 5, ':') gives "09:05".
    std::snprintf(buffer, sizeof buffer, "%02d%c%02d", first, separator, second);
    return buffer;
}

} // namespace

ScheduledTaskRow::ScheduledTaskRow(const Scheduler::Task& task, Date now, const Calendar& calendar)
    : id(task.id)
    , title(ComposerText::shortened(ComposerText::firstLine(task.prompt), titleLimit))
    , scheduleText(task.cron.summary() + (task.recurring ? "" : " · uma vez"))
    , nextText("Próxima: " + describe(task.nextFire, now, calendar))
{
}

std::optional<std::string> ScheduledTaskRow::summary(const std::vector<Scheduler::Task>& tasks)
{
    if (tasks.empty())
        return std::nullopt;
    if (tasks.size() == 1)
        return "1 agendada";
    return std::to_string(tasks.size()) + " agendadas";
}

std::string ScheduledTaskRow::describe(Date date, Date now, const Calendar& calendar)
{
    auto local = calendar.localTime(date);
    auto time = twoNumbers(local.hour, local.minute, ':');
    // Day numbers are compared, not time spans: 23:50 today against 00:10 the next day is a
    // difference of 1. Any difference outside -1 to 1 falls to day/month, e.g. "05/03 às 09:05".
    switch (local.dayNumber - calendar.localTime(now).dayNumber) {
    case 0:
        return "hoje às " + time;
    case 1:
        return "amanhã às " + time;
    case -1:
        return "ontem às " + time;
    default:
        return twoNumbers(local.date.day, local.date.month, '/') + " às " + time;
    }
}

} // namespace zephra
