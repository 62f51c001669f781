#include "ZephraModelKit/Support/Calendar.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

Date at(const char* iso) { return *parseISO8601(iso); }

} // namespace

TEST(Calendar, CivilDates)
{
    const struct {
        CivilDate date;
        std::int64_t days;
        int weekday;
    } cases[] = {
        { { 1970, 1, 1 }, 0, 4 },
        { { 1969, 12, 31 }, -1, 3 },
        { { 2000, 2, 29 }, 11016, 2 },
        { { 2026, 3, 2 }, 20514, 1 },
        { { 1600, 1, 1 }, -135140, 6 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(civil::daysFromDate(c.date), c.days) << c.date.year;
        EXPECT_EQ(civil::dateFromDays(c.days), c.date) << c.days;
        EXPECT_EQ(civil::weekday(c.days), c.weekday) << c.days;
    }
    EXPECT_EQ(civil::daysInMonth(2024, 2), 29);
    EXPECT_EQ(civil::daysInMonth(2100, 2), 28);
    EXPECT_EQ(civil::daysInMonth(2000, 2), 29);
    EXPECT_EQ(civil::daysInMonth(2026, 4), 30);
}

TEST(Calendar, ReadsLocalTimeAndBuildsMomentsAcrossClockChanges)
{
    EXPECT_FALSE(Calendar::gregorian("Mars/Olympus_Mons"));
    auto newYork = *Calendar::gregorian("America/New_York");
    EXPECT_EQ(newYork.timeZoneIdentifier(), "America/New_York");
    EXPECT_EQ(newYork.formatMinute(at("2026-03-08T06:59:59Z")), "2026-03-08 01:59");
    EXPECT_EQ(newYork.formatMinute(at("2026-03-08T07:00:00Z")), "2026-03-08 03:00");
    EXPECT_EQ(newYork.secondsFromGMT(at("2026-07-01T00:00:00Z")), -4 * 3600);

    std::int64_t march8 = civil::daysFromDate({ 2026, 3, 8 });
    std::int64_t november1 = civil::daysFromDate({ 2026, 11, 1 });
    // Skipped: the end of the gap. Repeated: the first occurrence.
    EXPECT_EQ(newYork.moment(march8, 2 * 3600 + 30 * 60), at("2026-03-08T07:00:00Z"));
    EXPECT_EQ(newYork.moment(march8, 3 * 3600), at("2026-03-08T07:00:00Z"));
    EXPECT_EQ(newYork.moment(november1, 3600 + 30 * 60), at("2026-11-01T05:30:00Z"));
    EXPECT_EQ(newYork.moment(november1, 2 * 3600), at("2026-11-01T07:00:00Z"));

    auto span = newYork.offsetSpan(at("2026-06-01T00:00:00Z"));
    EXPECT_EQ(span.start, at("2026-03-08T07:00:00Z").unixSeconds());
    EXPECT_EQ(span.end, at("2026-11-01T06:00:00Z").unixSeconds());
    EXPECT_EQ(span.offset, -4 * 3600);
    EXPECT_EQ(span.previousOffset, -5 * 3600);

    auto local = newYork.localTime(at("2026-11-01T06:30:15.5Z"));
    EXPECT_EQ(local.date, (CivilDate { 2026, 11, 1 }));
    EXPECT_EQ(local.hour, 1);
    EXPECT_EQ(local.minute, 30);
    EXPECT_EQ(local.second, 15.5);
    EXPECT_EQ(local.weekday, 0);

    auto apia = *Calendar::gregorian("Pacific/Apia");
    EXPECT_TRUE(apia.hasDay(civil::daysFromDate({ 2011, 12, 29 })));
    EXPECT_FALSE(apia.hasDay(civil::daysFromDate({ 2011, 12, 30 })));
    EXPECT_TRUE(apia.hasDay(civil::daysFromDate({ 2011, 12, 31 })));

    auto utc = Calendar::gregorianUTC();
    EXPECT_EQ(utc.formatMinute(at("2026-12-16T08:12:59Z")), "2026-12-16 08:12");
    EXPECT_TRUE(utc.hasDay(0));
}
