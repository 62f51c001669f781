#include "ZephraModelKit/Support/Dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zephra::Date;
using zephra::ISO8601Fraction;
using zephra::formatISO8601;
using zephra::parseISO8601;

TEST(Dates, ReferenceDateAndUnixTime)
{
    EXPECT_EQ(Date().unixSeconds(), 978307200.0);
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0), Date());
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(-978307200.0).unixSeconds(), 0.0);
    Date date = Date::fromSecondsSinceReferenceDate(819084227.25);
    EXPECT_EQ(date.unixSeconds(), 1797391427.25);
    EXPECT_EQ(date.adding(0.75).secondsSince(date), 0.75);
    EXPECT_LT(date, date.adding(1));
}

TEST(Dates, SystemClockRoundTrip)
{
    Date date = Date::fromSecondsSinceReferenceDate(819084227.5);
    EXPECT_EQ(Date::fromSystemTime(date.systemTime()), date);

    auto before = std::chrono::system_clock::now();
    Date now = zephra::defaultClock()();
    auto after = std::chrono::system_clock::now();
    EXPECT_GE(now.secondsSince(Date::fromSystemTime(before)), -1e-6);
    EXPECT_LE(now.secondsSince(Date::fromSystemTime(after)), 1e-6);
}

TEST(Dates, FormatsInternetDateTime)
{
    struct Case {
        double secondsSinceReferenceDate;
        bool fractional;
        const char* expected;
    };
    const Case cases[] = {
        { 0, false, "2001-01-01T00:00:00Z" },
        { 819084227, false, "2026-12-16T03:23:47Z" },
        { 819084227.123, true, "2026-12-16T03:23:47.123Z" },
        { 819084227, true, "2026-12-16T03:23:47.000Z" },
        { 819084227.9, false, "2026-12-16T03:23:47Z" }, // whole seconds drop the fraction
        { 819084227.9996, true, "2026-12-16T03:23:48.000Z" },
        { 730900800, false, "2024-02-29T12:00:00Z" },
        { -978307200, false, "1970-01-01T00:00:00Z" },
        { -978307201, false, "1969-12-31T23:59:59Z" },
        { -978307200.5, false, "1969-12-31T23:59:59Z" },
        { -978307200.25, true, "1969-12-31T23:59:59.750Z" },
        { -26438400, false, "2000-03-01T00:00:00Z" },
        { -12649219200, false, "1600-03-01T00:00:00Z" },
        { 252423993599, false, "9999-12-31T23:59:59Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatISO8601(Date::fromSecondsSinceReferenceDate(c.secondsSinceReferenceDate), c.fractional), c.expected)
            << c.secondsSinceReferenceDate;
}

// Milliseconds since the epoch are an int64: a date beyond them is written
// as the nearest edge, one that is no number as the epoch.
TEST(Dates, FormatsDatesBeyondTheMillisecondRangeAtItsEdges)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const char* const highest = "292278994-08-17T07:12:55.807Z";
    const char* const lowest = "-292275055-05-16T16:47:04.192Z";
    struct Case {
        double unixSeconds;
        bool fractional;
        const char* expected;
    };
    const Case cases[] = {
        { std::nan(""), false, "1970-01-01T00:00:00Z" },
        { std::nan(""), true, "1970-01-01T00:00:00.000Z" },
        { infinity, true, highest },
        { infinity, false, "292278994-08-17T07:12:55Z" },
        { 1e300, true, highest },
        { 9223372036854775.807, true, highest },
        { std::numeric_limits<double>::max(), false, "292278994-08-17T07:12:55Z" },
        { -infinity, true, lowest },
        { -infinity, false, "-292275055-05-16T16:47:05Z" },
        { -1e300, true, lowest },
        { -9223372036854775.808, true, lowest },
        { std::numeric_limits<double>::lowest(), false, "-292275055-05-16T16:47:05Z" },
        // Inside the range nothing is clamped.
        { 9200000000000000, true, "291538364-04-06T11:33:20.000Z" },
        { -9200000000000000, false, "-291534425-09-27T12:26:40Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatISO8601(Date::fromUnixSeconds(c.unixSeconds), c.fractional), c.expected)
            << c.unixSeconds << (c.fractional ? " with milliseconds" : "");
}

TEST(Dates, ParsesInternetDateTime)
{
    struct Case {
        const char* text;
        ISO8601Fraction fraction;
        std::optional<double> expected; // seconds since the reference date
    };
    const auto optional = ISO8601Fraction::optional;
    const auto required = ISO8601Fraction::required;
    const auto forbidden = ISO8601Fraction::forbidden;
    const Case cases[] = {
        { "2026-12-16T03:23:47Z", optional, 819084227 },
        { "2026-12-16T03:23:47Z", forbidden, 819084227 },
        { "2026-12-16T03:23:47Z", required, std::nullopt },
        { "2026-12-16T03:23:47.123Z", optional, 819084227.123 },
        { "2026-12-16T03:23:47.123Z", required, 819084227.123 },
        { "2026-12-16T03:23:47.123Z", forbidden, std::nullopt },
        { "2026-12-16T03:23:47.5Z", required, 819084227.5 },
        { "2026-12-16T03:23:47.123456Z", optional, 819084227.123456 },
        { "2026-12-16T05:23:47+02:00", optional, 819084227 },
        { "2026-12-15T22:53:47-04:30", optional, 819084227 },
        { "2026-12-16T03:23:47+00:00", optional, 819084227 },
        { "2001-01-01T00:00:00Z", optional, 0 },
        { "1969-12-31T23:59:59Z", optional, -978307201 },
        { "2024-02-29T12:00:00Z", optional, 730900800 },
        { "2023-02-29T12:00:00Z", optional, std::nullopt },
        { "2026-04-31T00:00:00Z", optional, std::nullopt },
        { "2026-13-01T00:00:00Z", optional, std::nullopt },
        { "2026-00-01T00:00:00Z", optional, std::nullopt },
        { "2026-12-16T24:00:00Z", optional, std::nullopt },
        { "2026-12-16T23:60:00Z", optional, std::nullopt },
        { "2026-12-16T23:59:60Z", optional, std::nullopt },
        { "2026-12-16T03:23:47", optional, std::nullopt },
        { "2026-12-16", optional, std::nullopt },
        { "2026-12-16 03:23:47Z", optional, std::nullopt },
        { "2026-12-16t03:23:47Z", optional, std::nullopt },
        { "2026-12-16T03:23:47z", optional, std::nullopt },
        { "2026-12-16T03:23:47+0200", optional, std::nullopt },
        { "2026-12-16T03:23:47+02", optional, std::nullopt },
        { "2026-12-16T03:23:47.Z", optional, std::nullopt },
        { "2026-12-16T03:23:47Z ", optional, std::nullopt },
        { "26-12-16T03:23:47Z", optional, std::nullopt },
        { "2026-1-16T03:23:47Z", optional, std::nullopt },
        { "", optional, std::nullopt },
    };
    for (const auto& c : cases) {
        auto date = parseISO8601(c.text, c.fraction);
        ASSERT_EQ(date.has_value(), c.expected.has_value()) << c.text;
        if (date) {
            EXPECT_NEAR(date->secondsSinceReferenceDate(), *c.expected, 1e-6) << c.text;
        }
    }
}

TEST(Dates, WholeSecondTextsRoundTripExactly)
{
    for (const char* text : { "2026-12-16T03:23:47Z", "1999-12-31T23:59:59Z", "2100-02-28T00:00:01Z" }) {
        auto date = parseISO8601(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(formatISO8601(*date), text);
        EXPECT_EQ(std::floor(date->secondsSinceReferenceDate()), date->secondsSinceReferenceDate());
    }
    auto fractional = parseISO8601("2026-12-16T03:23:47.001Z");
    ASSERT_TRUE(fractional);
    EXPECT_EQ(formatISO8601(*fractional, true), "2026-12-16T03:23:47.001Z");
}
