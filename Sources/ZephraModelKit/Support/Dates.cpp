#include "ZephraModelKit/Support/Dates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zephra {

namespace civil {

// H. Hinnant's algorithms.
std::int64_t daysFromDate(CivilDate date)
{
    std::int64_t year = date.year - (date.month <= 2);
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    auto month = static_cast<unsigned>(date.month);
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(date.day) - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

CivilDate dateFromDays(std::int64_t days)
{
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return { static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), static_cast<int>(month),
        static_cast<int>(day) };
}

int weekday(std::int64_t days)
{
    // 1970-01-01 was a Thursday.
    std::int64_t value = (days + 4) % 7;
    return static_cast<int>(value < 0 ? value + 7 : value);
}

int daysInMonth(std::int64_t year, int month)
{
    static constexpr int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

} // namespace civil

namespace {

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Reads the text front to back; every read fails softly so parsing is one
// chain of checks.
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    {
    }

    std::optional<unsigned> digits(std::size_t count)
    {
        if (m_text.size() - m_position < count)
            return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = m_text[m_position + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        m_position += count;
        return value;
    }

    std::string_view digitRun()
    {
        std::size_t start = m_position;
        while (m_position < m_text.size() && m_text[m_position] >= '0' && m_text[m_position] <= '9')
            ++m_position;
        return m_text.substr(start, m_position - start);
    }

    bool skip(char c)
    {
        if (m_position < m_text.size() && m_text[m_position] == c) {
            ++m_position;
            return true;
        }
        return false;
    }

    bool atEnd() const { return m_position == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

// The zone offset in seconds east of UTC.
std::optional<int> parseZone(Scanner& scanner)
{
    if (scanner.skip('Z'))
        return 0;
    int sign;
    if (scanner.skip('+'))
        sign = 1;
    else if (scanner.skip('-'))
        sign = -1;
    else
        return std::nullopt;
    auto hours = scanner.digits(2);
    if (!hours || !scanner.skip(':'))
        return std::nullopt;
    auto minutes = scanner.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    return sign * static_cast<int>(*hours * 3600 + *minutes * 60);
}

} // namespace

Date Date::fromSystemTime(std::chrono::system_clock::time_point time)
{
    return fromUnixSeconds(std::chrono::duration<double>(time.time_since_epoch()).count());
}

Date Date::now()
{
    return fromSystemTime(std::chrono::system_clock::now());
}

std::chrono::system_clock::time_point Date::systemTime() const
{
    auto sinceEpoch = std::chrono::duration<double>(unixSeconds());
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

Clock defaultClock()
{
    return [] { return Date::now(); };
}

std::string formatISO8601(Date date, bool withFractionalSeconds)
{
    // Milliseconds since the epoch must fit an int64: a date beyond that
    // span (infinity, 1e300) is written as its edge, one that is no number
    // as the epoch. Converting such a double to an integer directly is
    // undefined.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    auto saturated = [](double value) -> std::int64_t {
        if (std::isnan(value))
            return 0;
        // 2^63: the first double above every int64.
        constexpr double bound = 9223372036854775808.0;
        if (value >= bound)
            return highest;
        if (value < -bound)
            return lowest;
        return static_cast<std::int64_t>(value);
    };
    double unixSeconds = date.unixSeconds();
    std::int64_t milliseconds = withFractionalSeconds
        ? saturated(std::round(unixSeconds * 1000))
        : std::clamp(saturated(std::floor(unixSeconds)), lowest / 1000, highest / 1000) * 1000;
    std::int64_t seconds = floorDiv(milliseconds, 1000);
    // Not `milliseconds - seconds * 1000`: at the lowest edge the product overflows.
    std::int64_t remainder = milliseconds % 1000;
    auto millisecondOfSecond = static_cast<unsigned>(remainder < 0 ? remainder + 1000 : remainder);
    std::int64_t days = floorDiv(seconds, 86400);
    auto secondOfDay = static_cast<unsigned>(seconds - days * 86400);
    CivilDate civilDate = civil::dateFromDays(days);

    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02u:%02u:%02u",
        static_cast<long long>(civilDate.year), civilDate.month, civilDate.day,
        secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    std::string text(buffer, static_cast<std::size_t>(length));
    if (withFractionalSeconds) {
        std::snprintf(buffer, sizeof buffer, ".%03u", millisecondOfSecond);
        text += buffer;
    }
    text += 'Z';
    return text;
}

std::optional<Date> parseISO8601(std::string_view text, ISO8601Fraction fraction)
{
    Scanner scanner(text);
    auto year = scanner.digits(4);
    if (!year || !scanner.skip('-'))
        return std::nullopt;
    auto month = scanner.digits(2);
    if (!month || !scanner.skip('-'))
        return std::nullopt;
    auto day = scanner.digits(2);
    if (!day || !scanner.skip('T'))
        return std::nullopt;
    auto hour = scanner.digits(2);
    if (!hour || !scanner.skip(':'))
        return std::nullopt;
    auto minute = scanner.digits(2);
    if (!minute || !scanner.skip(':'))
        return std::nullopt;
    auto second = scanner.digits(2);
    if (!second)
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > static_cast<unsigned>(civil::daysInMonth(*year, static_cast<int>(*month))) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    double fractionValue = 0;
    if (scanner.skip('.')) {
        std::string_view fractionDigits = scanner.digitRun();
        if (fractionDigits.empty() || fraction == ISO8601Fraction::forbidden)
            return std::nullopt;
        std::string decimal = "0." + std::string(fractionDigits);
        std::from_chars(decimal.data(), decimal.data() + decimal.size(), fractionValue);
    } else if (fraction == ISO8601Fraction::required) {
        return std::nullopt;
    }

    auto offset = parseZone(scanner);
    if (!offset || !scanner.atEnd())
        return std::nullopt;

    std::int64_t unixWholeSeconds = civil::daysFromDate({ *year, static_cast<int>(*month), static_cast<int>(*day) }) * 86400
        + *hour * 3600 + *minute * 60 + *second - *offset;
    // Subtracting whole numbers first keeps the fraction's precision.
    auto sinceReference = static_cast<double>(unixWholeSeconds - static_cast<std::int64_t>(Date::referenceDateUnixSeconds));
    return Date::fromSecondsSinceReferenceDate(sinceReference + fractionValue);
}

} // namespace zephra
