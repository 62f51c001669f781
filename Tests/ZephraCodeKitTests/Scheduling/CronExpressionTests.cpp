#include "ZephraCodeKit/Tooling/CronExpression.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

Date at(const char* iso) { return *parseISO8601(iso); }

Calendar zone(const char* identifier) { return *Calendar::gregorian(identifier); }

std::string reasonFor(const char* text)
{
    try {
        CronExpression expression(text);
    } catch (const CronExpression::Invalid& invalid) {
        EXPECT_EQ(invalid.reason(), invalid.what());
        return invalid.reason();
    }
    return "(parsed)";
}

std::string nextText(const char* expression, const char* after, const Calendar& calendar = Calendar::gregorianUTC())
{
    auto next = CronExpression(expression).nextFire(at(after), calendar);
    return next ? formatISO8601(*next) : "none";
}

} // namespace

TEST(CronExpression, ParsesFieldsIntoValueSets)
{
    CronExpression spaced("  0   9 * *\t* ");
    EXPECT_EQ(spaced.source(), "0 9 * * *");
    EXPECT_EQ(spaced.minutes(), std::vector<int>({ 0 }));
    EXPECT_EQ(spaced.hours(), std::vector<int>({ 9 }));
    EXPECT_EQ(spaced.daysOfMonth().size(), 31u);
    EXPECT_EQ(spaced.months().size(), 12u);
    EXPECT_EQ(spaced.daysOfWeek(), std::vector<int>({ 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_FALSE(spaced.dayOfMonthRestricted());
    EXPECT_FALSE(spaced.dayOfWeekRestricted());

    EXPECT_EQ(CronExpression("*/15 * * * *").minutes(), std::vector<int>({ 0, 15, 30, 45 }));
    EXPECT_EQ(CronExpression("5/15 * * * *").minutes(), std::vector<int>({ 5, 20, 35, 50 }));
    EXPECT_EQ(CronExpression("0 */5 * * *").hours(), std::vector<int>({ 0, 5, 10, 15, 20 }));
    EXPECT_EQ(CronExpression("50,1-3,2,10-20/5 * * * *").minutes(), std::vector<int>({ 1, 2, 3, 10, 15, 20, 50 }));
    EXPECT_EQ(CronExpression("+5 * * * *").minutes(), std::vector<int>({ 5 }));

    CronExpression names("0 0 * JAN,Jul mon-FRI");
    EXPECT_EQ(names.months(), std::vector<int>({ 1, 7 }));
    EXPECT_EQ(names.daysOfWeek(), std::vector<int>({ 1, 2, 3, 4, 5 }));
    EXPECT_EQ(CronExpression("0 0 * * 5-7").daysOfWeek(), std::vector<int>({ 0, 5, 6 }));
    EXPECT_EQ(CronExpression("0 0 * * 7").daysOfWeek(), CronExpression("0 0 * * 0").daysOfWeek());
    EXPECT_EQ(CronExpression("0 0 * * sun,7,0").daysOfWeek(), std::vector<int>({ 0 }));

    // Restriction is read from the text: "*/2" is not restricted, "1-31" is.
    CronExpression odd("0 0 */2 * 1-7");
    EXPECT_FALSE(odd.dayOfMonthRestricted());
    EXPECT_TRUE(odd.dayOfWeekRestricted());
    EXPECT_TRUE(CronExpression("0 0 1-31 * *").dayOfMonthRestricted());

    EXPECT_EQ(CronExpression("0 9 * * *"), CronExpression(" 0 9 * * * "));
    EXPECT_FALSE(CronExpression("0 9 * * *") == CronExpression("0 9 * * 0-7"));
}

TEST(CronExpression, HugeStepsDoNotOverflow)
{
    // A step beyond the field's range keeps only the first value; one beyond
    // the integer range is not a number at all.
    EXPECT_EQ(CronExpression("*/9223372036854775807 * * * *").minutes(), std::vector<int>({ 0 }));
    EXPECT_EQ(CronExpression("59/9223372036854775807 * * * *").minutes(), std::vector<int>({ 59 }));
    EXPECT_EQ(CronExpression("0 0 31-31/9223372036854775807 * *").daysOfMonth(), std::vector<int>({ 31 }));
    EXPECT_EQ(CronExpression("*/100 * * * *").minutes(), std::vector<int>({ 0 }));
    EXPECT_EQ(reasonFor("*/9223372036854775808 * * * *"),
        "The step in the minute field must be a positive number: '*/9223372036854775808'.");
    EXPECT_EQ(reasonFor("99999999999999999999 * * * *"),
        "The minute field has '99999999999999999999', which is not a number.");
    EXPECT_EQ(reasonFor("9223372036854775807 * * * *"), "The minute field has 9223372036854775807, outside 0-59.");
}

TEST(CronExpression, RefusesWithTheFirstProblem)
{
    const std::pair<const char*, const char*> cases[] = {
        { "0 9 * *", "A cron expression has five fields (minute hour day-of-month month day-of-week), got 4: '0 9 * *'" },
        { "", "A cron expression has five fields (minute hour day-of-month month day-of-week), got 0: ''" },
        { "1 2 3 4 5 6", "A cron expression has five fields (minute hour day-of-month month day-of-week), got 6: '1 2 3 4 5 6'" },
        { "0\n9 * * *", "A cron expression has five fields (minute hour day-of-month month day-of-week), got 4: '0\n9 * * *'" },
        { "1,,2 * * * *", "The minute field has an empty item: '1,,2'." },
        { "1, * * * *", "The minute field has an empty item: '1,'." },
        { "1/2/3 * * * *", "The minute field has a bad step: '1/2/3'." },
        { "*/0 * * * *", "The step in the minute field must be a positive number: '*/0'." },
        { "*/-1 * * * *", "The step in the minute field must be a positive number: '*/-1'." },
        { "*/ * * * *", "The step in the minute field must be a positive number: '*/'." },
        { "1-2-3/5 * * * *", "The minute field has a bad range: '1-2-3/5'." },
        { "10-5 * * * *", "The range '10-5' in the minute field goes backwards." },
        { "10-5/2 * * * *", "The range '10-5' in the minute field goes backwards." },
        { "60 * * * *", "The minute field has 60, outside 0-59." },
        { "0 24 * * *", "The hour field has 24, outside 0-23." },
        { "0 0 0 * *", "The day-of-month field has 0, outside 1-31." },
        { "0 0 * 13 *", "The month field has 13, outside 1-12." },
        { "0 0 * * 8", "The day-of-week field has 8, outside 0-7." },
        { "x * * * *", "The minute field has 'x', which is not a number." },
        { "-5 * * * *", "The minute field has '', which is not a number." },
        { "*-5 * * * *", "The minute field has '*', which is not a number." },
        { "0 0 * foo *", "The month field has 'foo', which is not a number or a name." },
        { "0 0 * * monday", "The day-of-week field has 'monday', which is not a number or a name." },
        { "0 0 jan * *", "The day-of-month field has 'jan', which is not a number." },
        { "0 0 * * L", "The day-of-week field has 'L', which is not a number or a name." },
        { "0 0 * * sat-sun", "The range 'sat-sun' in the day-of-week field goes backwards." },
        // The minute is read before the hour, so its problem is the one told.
        { "61 24 * * *", "The minute field has 61, outside 0-59." },
        { "0 0 30 2 *", "'0 0 30 2 *' never fires: no day of the year matches it." },
        // The check looks eight years ahead of 1 January 2024: the next
        // 29 February on a Sunday is in 2032, too late.
        { "0 0 29 2 */7", "'0 0 29 2 */7' never fires: no day of the year matches it." },
        { "0  0 31 2,4,6,9,11 *", "'0 0 31 2,4,6,9,11 *' never fires: no day of the year matches it." },
    };
    for (const auto& [text, reason] : cases)
        EXPECT_EQ(reasonFor(text), reason) << text;
}

TEST(CronExpression, SummariesInPortuguese)
{
    const std::pair<const char*, const char*> cases[] = {
        { "* * * * *", "a cada minuto" },
        { "*/15 * * * *", "a cada 15 minutos" },
        { "*/1 * * * *", "*/1 * * * *" },
        { "0 * * * *", "a cada hora" },
        { "0 9 * * *", "todo dia \u00e0s 09:00" },
        { "5 23 * * *", "todo dia \u00e0s 23:05" },
        { "30 9 * * 1-5", "dias \u00fateis \u00e0s 09:30" },
        { "30 9 * * MON-FRI", "dias \u00fateis \u00e0s 09:30" },
        { "30 9 * * 1-6", "30 9 * * 1-6" },
        { "30 * * * *", "30 * * * *" },
        { "0 */2 * * *", "0 */2 * * *" },
        { "0 9 1 * *", "0 9 1 * *" },
        { "  0  9 * * * ", "todo dia \u00e0s 09:00" },
    };
    for (const auto& [text, summary] : cases)
        EXPECT_EQ(CronExpression(text).summary(), summary) << text;
}

TEST(CronExpression, NextFireIsInALaterMinute)
{
    const struct {
        const char* expression;
        const char* after;
        const char* next;
    } cases[] = {
        { "16 10 * * *", "2026-03-02T10:15:30Z", "2026-03-02T10:16:00Z" },
        { "15 10 * * *", "2026-03-02T10:15:30Z", "2026-03-03T10:15:00Z" },
        { "15 10 * * *", "2026-03-02T10:15:00Z", "2026-03-03T10:15:00Z" },
        { "15 10 * * *", "2026-03-02T10:14:59.999Z", "2026-03-02T10:15:00Z" },
        { "* * * * *", "2026-12-31T23:59:00Z", "2027-01-01T00:00:00Z" },
        { "*/15 * * * *", "2026-03-02T10:07:00Z", "2026-03-02T10:15:00Z" },
        { "0 0 29 2 *", "2026-03-02T10:07:00Z", "2028-02-29T00:00:00Z" },
        // Both day fields restricted: either one matches.
        { "0 0 31 4 1", "2026-03-01T00:00:00Z", "2026-04-06T00:00:00Z" },
        { "0 12 1 * 1", "2026-03-02T12:00:00Z", "2026-03-09T12:00:00Z" },
        { "0 12 1 * 1", "2026-03-28T00:00:00Z", "2026-03-30T12:00:00Z" },
        { "0 12 1 * 1", "2026-03-30T12:00:00Z", "2026-04-01T12:00:00Z" },
        // "*/2" is unrestricted, so both must hold: a Monday on an odd day.
        { "0 12 */2 * 1", "2026-03-01T00:00:00Z", "2026-03-09T12:00:00Z" },
        // 29 February on a Sunday or a Thursday: 2024 (Thursday), then 2032
        // (Sunday), then nothing within eight years.
        { "0 0 29 2 */4", "2024-01-01T00:00:00Z", "2024-02-29T00:00:00Z" },
        { "0 0 29 2 */4", "2026-01-01T00:00:00Z", "2032-02-29T00:00:00Z" },
        { "0 0 29 2 */4", "2032-03-01T00:00:00Z", "none" },
        { "59 23 31 12 *", "1999-12-31T23:59:00Z", "2000-12-31T23:59:00Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextText(c.expression, c.after), c.next) << c.expression << " after " << c.after;
}

TEST(CronExpression, DaylightSavingChanges)
{
    // A wall time the clocks skip fires at the end of the gap; one they repeat
    // fires at its first occurrence only.
    const struct {
        const char* zone;
        const char* expression;
        const char* after;
        const char* next;
    } cases[] = {
        // New York: 02:00 EST jumps to 03:00 EDT on 8 March 2026.
        { "America/New_York", "30 2 * * *", "2026-03-08T05:00:00Z", "2026-03-08T07:00:00Z" },
        { "America/New_York", "0 2 * * *", "2026-03-08T05:00:00Z", "2026-03-08T07:00:00Z" },
        { "America/New_York", "59 1 * * *", "2026-03-08T05:00:00Z", "2026-03-08T06:59:00Z" },
        { "America/New_York", "* 2 * * *", "2026-03-08T05:00:00Z", "2026-03-08T07:00:00Z" },
        { "America/New_York", "* 2 * * *", "2026-03-08T07:00:00Z", "2026-03-09T06:00:00Z" },
        { "America/New_York", "30 2 * * *", "2026-03-08T07:00:30Z", "2026-03-09T06:30:00Z" },
        { "America/New_York", "15 3 * * *", "2026-03-08T05:00:00Z", "2026-03-08T07:15:00Z" },
        // …and 02:00 EDT falls back to 01:00 EST on 1 November 2026.
        { "America/New_York", "30 1 * * *", "2026-11-01T04:00:00Z", "2026-11-01T05:30:00Z" },
        { "America/New_York", "30 1 * * *", "2026-11-01T05:45:00Z", "2026-11-02T06:30:00Z" },
        { "America/New_York", "*/20 1 * * *", "2026-11-01T05:40:00Z", "2026-11-02T06:00:00Z" },
        { "America/New_York", "0 2 * * *", "2026-11-01T05:30:00Z", "2026-11-01T07:00:00Z" },
        // Berlin: 02:00 CET to 03:00 CEST, 03:00 CEST back to 02:00 CET.
        { "Europe/Berlin", "30 2 * * *", "2026-03-29T00:00:00Z", "2026-03-29T01:00:00Z" },
        { "Europe/Berlin", "30 2 * * *", "2026-10-24T23:00:00Z", "2026-10-25T00:30:00Z" },
        { "Europe/Berlin", "30 2 * * *", "2026-10-25T00:30:00Z", "2026-10-26T01:30:00Z" },
        // São Paulo, 4 November 2018: midnight itself was skipped.
        { "America/Sao_Paulo", "0 0 * * *", "2018-11-03T15:00:00Z", "2018-11-04T03:00:00Z" },
        { "America/Sao_Paulo", "30 0 4 11 *", "2018-11-03T15:00:00Z", "2018-11-04T03:00:00Z" },
        { "America/Sao_Paulo", "0 1 * * *", "2018-11-03T15:00:00Z", "2018-11-04T03:00:00Z" },
        // …and on 17 February 2019 midnight became 23:00 of the 16th again.
        { "America/Sao_Paulo", "30 23 * * *", "2019-02-16T14:00:00Z", "2019-02-17T01:30:00Z" },
        { "America/Sao_Paulo", "30 23 * * *", "2019-02-17T01:30:00Z", "2019-02-18T02:30:00Z" },
        // Lord Howe moves by half an hour: 02:00 becomes 02:30.
        { "Australia/Lord_Howe", "15 2 * * *", "2026-10-03T12:00:00Z", "2026-10-03T15:30:00Z" },
        // Samoa skipped 30 December 2011: no time of that day fires.
        { "Pacific/Apia", "0 12 * * *", "2011-12-29T23:00:00Z", "2011-12-30T22:00:00Z" },
        { "Pacific/Apia", "0 12 30 12 *", "2011-12-29T23:00:00Z", "2012-12-29T22:00:00Z" },
        // Kolkata's half-hour offset and no changes at all.
        { "Asia/Kolkata", "0 9 * * *", "2026-03-02T00:00:00Z", "2026-03-02T03:30:00Z" },
        { "Asia/Kolkata", "* * * * *", "2026-03-02T03:29:59Z", "2026-03-02T03:30:00Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextText(c.expression, c.after, zone(c.zone)), c.next) << c.zone << " " << c.expression << " after " << c.after;
}

TEST(CronExpression, MinutesFollowTheZonesClock)
{
    // Before 1914 São Paulo kept local mean time, 3:06:28 behind UTC, so its
    // minutes began 32 seconds past a UTC minute.
    EXPECT_EQ(nextText("* * * * *", "1900-01-01T12:00:00Z", zone("America/Sao_Paulo")), "1900-01-01T12:00:28Z");
}
