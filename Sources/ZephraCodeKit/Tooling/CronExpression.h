#pragma once

#include "ZephraModelKit/Support/Calendar.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A five-field cron schedule ("*/15 * * * *", "30 9 * * 1-5"): minute, hour,
// day of month, month, day of week. An immutable value; parsing refuses an
// expression that never fires.
class CronExpression {
public:
    // The English reason an expression was refused; `what()` is the reason.
    class Invalid : public std::runtime_error {
    public:
        explicit Invalid(std::string reason)
            : std::runtime_error(reason)
            , m_reason(std::move(reason))
        {
        }
        const std::string& reason() const { return m_reason; }

    private:
        std::string m_reason;
    };

    // Throws Invalid.
    explicit CronExpression(std::string_view text);

    // The five fields as written, joined by single spaces.
    const std::string& source() const { return m_source; }
    const std::vector<int>& minutes() const { return m_minutes; }
    const std::vector<int>& hours() const { return m_hours; }
    // The three day fields, ascending.
    const std::vector<int>& daysOfMonth() const { return m_daysOfMonth; }
    const std::vector<int>& months() const { return m_months; }
    const std::vector<int>& daysOfWeek() const { return m_daysOfWeek; } // 0 = Sunday
    // False when the field begins with "*" ("*/2" included): a restricted
    // day-of-month and a restricted day-of-week fire on either.
    bool dayOfMonthRestricted() const { return m_dayOfMonthRestricted; }
    bool dayOfWeekRestricted() const { return m_dayOfWeekRestricted; }

    // The first moment after `after`, in a later minute, at which the
    // expression fires on `calendar`'s clocks; none within eight years.
    std::optional<Date> nextFire(Date after, const Calendar& calendar) const;

    // A short Portuguese description for the user.
    std::string summary() const;

    bool operator==(const CronExpression& other) const;

private:
    bool dayMatches(int month, int day, int weekday) const;

    std::string m_source;
    std::vector<int> m_minutes;
    std::vector<int> m_hours;
    std::vector<int> m_daysOfMonth;
    std::vector<int> m_months;
    std::vector<int> m_daysOfWeek;
    bool m_dayOfMonthRestricted = false;
    bool m_dayOfWeekRestricted = false;
    // Bit n set when value n is allowed.
    std::uint32_t m_dayOfMonthBits = 0;
    std::uint16_t m_monthBits = 0;
    std::uint8_t m_dayOfWeekBits = 0;
};

} // namespace zephra
