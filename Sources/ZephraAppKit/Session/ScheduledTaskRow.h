#pragma once

#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraModelKit/Support/Calendar.h"
#include "ZephraModelKit/Support/Dates.h"

#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The texts of one scheduled prompt in the session's list: a short title,
// the schedule in words and when it runs next.
struct ScheduledTaskRow {
    std::string id;
    std::string title;
    std::string scheduleText;
    std::string nextText;

    ScheduledTaskRow() = default;
    ScheduledTaskRow(const Scheduler::Task& task, Date now, const Calendar& calendar);

    // The header's count ("1 agendada", "3 agendadas"); none for no tasks.
    static std::optional<std::string> summary(const std::vector<Scheduler::Task>& tasks);
    // A run time in words against now: "hoje às 09:05", "amanhã às …",
    // "ontem às …", else "05/03 às 09:05".
    static std::string describe(Date date, Date now, const Calendar& calendar);

    bool operator==(const ScheduledTaskRow&) const = default;
};

} // namespace zephra
