#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// A point in time as a default-encoded record stores it: seconds since
// 2001-01-01 00:00:00 UTC, with a fraction.
class Date {
public:
    // Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    constexpr Date() = default; // 2001-01-01 00:00:00 UTC
    static constexpr Date fromSecondsSinceReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - referenceDateUnixSeconds); }
    static Date fromSystemTime(std::chrono::system_clock::time_point time);
    static Date now();

    constexpr double secondsSinceReferenceDate() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + referenceDateUnixSeconds; }
    std::chrono::system_clock::time_point systemTime() const;

    constexpr Date adding(double seconds) const { return Date(m_seconds + seconds); }
    // Positive when this date is later than `other`.
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    constexpr bool operator==(const Date&) const = default;
    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds)
        : m_seconds(seconds)
    {
    }

    double m_seconds = 0;
};

// A date on the proleptic Gregorian calendar, counted without any time zone.
struct CivilDate {
    std::int64_t year = 1970;
    int month = 1; // 1 = January
    int day = 1;
    bool operator==(const CivilDate&) const = default;
};

// Exact for every year, with no time-zone state of the C library.
namespace civil {

// Days since 1970-01-01.
std::int64_t daysFromDate(CivilDate date);
CivilDate dateFromDays(std::int64_t days);
// 0 = Sunday … 6 = Saturday.
int weekday(std::int64_t days);
int daysInMonth(std::int64_t year, int month);

} // namespace civil

// Where "now" comes from; tests install a fixed or stepping one.
using Clock = std::function<Date()>;
Clock defaultClock();

// Internet date-time text in UTC: "2026-12-16T03:23:47Z", or with milliseconds
// "2026-12-16T03:23:47.123Z". Whole seconds drop the fraction; milliseconds
// are rounded to the nearest.
std::string formatISO8601(Date date, bool withFractionalSeconds = false);

enum class ISO8601Fraction {
    optional,
    required, // as a formatter set for fractional seconds parses
    forbidden, // as a formatter set for whole seconds parses
};

// Parses "YYYY-MM-DDTHH:MM:SS[.f…](Z|±hh:mm)". Anything else, including an
// impossible date or time, gives nothing.
std::optional<Date> parseISO8601(std::string_view text, ISO8601Fraction fraction = ISO8601Fraction::optional);

} // namespace zephra
