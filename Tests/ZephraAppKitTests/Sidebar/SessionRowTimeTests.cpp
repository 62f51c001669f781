/*
 * Checks the sidebar's time label for a session. A date on the same calendar day as now shows
 * 24-hour HH:MM, and the day before shows "ontem". Any other day, earlier or later, shows dd/MM
 * with no year. Days are counted in the given time zone, so a day shortened by the start of summer
 * time still ends at midnight.
 */
#include "ZephraAppKit/Sidebar/SessionRowTime.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace zephra;

namespace {

// Reads the wall-clock time in the zone, then turns it into Unix seconds, so each case reads as
// local time.
Date at(const QTimeZone& zone, int year, int month, int day, int hour, int minute)
{
    QDateTime time(QDate(year, month, day), QTime(hour, minute), zone);
    return Date::fromUnixSeconds(static_cast<double>(time.toSecsSinceEpoch()));
}

} // namespace

TEST(SessionRowTime, LabelsByCalendarDayOfTheZone)
{
    QTimeZone zone("America/Sao_Paulo");
    ASSERT_TRUE(zone.isValid());
    // Now is five minutes past midnight, so 23:59 on the previous day is only six minutes earlier
    // yet is still "ontem". The label depends on the calendar day, not on elapsed time.
    auto now = at(zone, 2026, 3, 10, 0, 5);
    struct Case {
        Date date;
        std::string label;
    };
    std::vector<Case> cases {
        { at(zone, 2026, 3, 10, 0, 1), "00:01" },
        { at(zone, 2026, 3, 9, 23, 59), "ontem" },
        { at(zone, 2026, 3, 9, 0, 0), "ontem" },
        { at(zone, 2026, 3, 8, 23, 59), "08/03" },
        { at(zone, 2025, 3, 10, 12, 0), "10/03" }, // no year
        { at(zone, 2026, 3, 12, 9, 0), "12/03" }, // a later day
    };
    for (const auto& test : cases)
        EXPECT_EQ(SessionRowTime::when(test.date, now, zone), test.label) << test.label;
    // 17:45 shows as "17:45", not in 12-hour form.
    EXPECT_EQ(SessionRowTime::when(at(zone, 2026, 3, 10, 17, 45), at(zone, 2026, 3, 10, 23, 0), zone), "17:45")
        << "24-hour form";
}

TEST(SessionRowTime, YesterdayAcrossTheStartOfSummerTime)
{
    // New York moved from 02:00 to 03:00 on 2026-03-08: that day has 23 hours.
    QTimeZone zone("America/New_York");
    ASSERT_TRUE(zone.isValid());
    // Because the 8th had 23 hours, 00:15 on the 8th is 23h15m before now and 23:45 on the 7th is
    // 23h45m before now. Both are under 24 hours, but only the first is on the previous calendar
    // day.
    auto now = at(zone, 2026, 3, 9, 0, 30);
    EXPECT_EQ(SessionRowTime::when(at(zone, 2026, 3, 8, 0, 15), now, zone), "ontem");
    EXPECT_EQ(SessionRowTime::when(at(zone, 2026, 3, 7, 23, 45), now, zone), "07/03");
}
