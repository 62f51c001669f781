#include "ZephraCodeKit/Tooling/CronExpression.h"

#include "ZephraModelKit/Support/Text.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zephra {

namespace {

// Eight years of 366 days.
constexpr int searchHorizonDays = 2928;
constexpr double secondsPerDay = 86400;

struct FieldSpec {
    std::string_view name;
    int lo;
    int hi;
    const std::vector<std::pair<std::string_view, int>>* names;
};

const std::vector<std::pair<std::string_view, int>> monthNames {
    { "jan", 1 },
    { "feb", 2 },
    { "mar", 3 },
    { "apr", 4 },
    { "may", 5 },
    { "jun", 6 },
    { "jul", 7 },
    { "aug", 8 },
    { "sep", 9 },
    { "oct", 10 },
    { "nov", 11 },
    { "dec", 12 },
};
const std::vector<std::pair<std::string_view, int>> weekdayNames {
    { "sun", 0 },
    { "mon", 1 },
    { "tue", 2 },
    { "wed", 3 },
    { "thu", 4 },
    { "fri", 5 },
    { "sat", 6 },
};

const std::array<FieldSpec, 5> fieldSpecs { {
    { "minute", 0, 59, nullptr },
    { "hour", 0, 23, nullptr },
    { "day-of-month", 1, 31, nullptr },
    { "month", 1, 12, &monthNames },
    { "day-of-week", 0, 7, &weekdayNames },
} };

// A decimal integer with an optional sign, as a strict integer reading takes
// it: nothing but ASCII digits after the sign, none when it overflows.
std::optional<std::int64_t> readInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> splitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t'))
            ++position;
        std::size_t start = position;
        while (position < text.size() && text[position] != ' ' && text[position] != '\t')
            ++position;
        if (position > start)
            fields.push_back(text.substr(start, position - start));
    }
    return fields;
}

[[noreturn]] void refuse(std::string reason) { throw CronExpression::Invalid(std::move(reason)); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

int readValue(std::string_view text, const FieldSpec& spec)
{
    if (auto number = readInteger(text)) {
        if (*number < spec.lo || *number > spec.hi) {
            refuse("The " + std::string(spec.name) + " field has " + std::to_string(*number) + ", outside "
                + std::to_string(spec.lo) + "-" + std::to_string(spec.hi) + ".");
        }
        return static_cast<int>(*number);
    }
    if (spec.names) {
        std::string lower = text::lowercased(text);
        for (const auto& [name, value] : *spec.names) {
            if (lower == name)
                return value;
        }
        refuse("The " + std::string(spec.name) + " field has " + quoted(text) + ", which is not a number or a name.");
    }
    refuse("The " + std::string(spec.name) + " field has " + quoted(text) + ", which is not a number.");
}

// Bit n set when value n is allowed.
std::uint64_t readField(std::string_view field, const FieldSpec& spec)
{
    std::uint64_t allowed = 0;
    const std::string name(spec.name);
    for (std::string_view item : splitKeepingEmpty(field, ',')) {
        if (item.empty())
            refuse("The " + name + " field has an empty item: " + quoted(field) + ".");
        auto parts = splitKeepingEmpty(item, '/');
        if (parts.size() > 2)
            refuse("The " + name + " field has a bad step: " + quoted(item) + ".");
        std::int64_t step = 1;
        if (parts.size() == 2) {
            auto read = readInteger(parts[1]);
            if (!read || *read < 1)
                refuse("The step in the " + name + " field must be a positive number: " + quoted(item) + ".");
            step = *read;
        }
        std::string_view base = parts[0];
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (base == "*") {
            first = spec.lo;
            last = spec.hi;
        } else if (base.find('-') != std::string_view::npos) {
            auto ends = splitKeepingEmpty(base, '-');
            if (ends.size() != 2)
                refuse("The " + name + " field has a bad range: " + quoted(item) + ".");
            first = readValue(ends[0], spec);
            last = readValue(ends[1], spec);
            if (last < first)
                refuse("The range " + quoted(base) + " in the " + name + " field goes backwards.");
        } else {
            first = readValue(base, spec);
            last = parts.size() == 2 ? spec.hi : first;
        }
        // Compared before adding, so a step near the integer limit cannot overflow.
        for (std::int64_t value = first;; value += step) {
            allowed |= std::uint64_t(1) << value;
            if (last - value < step)
                break;
        }
    }
    return allowed;
}

std::vector<int> valuesOf(std::uint64_t bits)
{
    std::vector<int> values;
    for (int value = 0; value < 64; ++value) {
        if (bits & (std::uint64_t(1) << value))
            values.push_back(value);
    }
    return values;
}

std::string twoDigits(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

} // namespace

CronExpression::CronExpression(std::string_view text)
{
    auto fields = splitFields(text);
    if (fields.size() != 5) {
        refuse("A cron expression has five fields (minute hour day-of-month month day-of-week), got "
            + std::to_string(fields.size()) + ": " + quoted(text));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            m_source += ' ';
        m_source += fields[i];
    }
    std::array<std::uint64_t, 5> bits {};
    for (std::size_t i = 0; i < fields.size(); ++i)
        bits[i] = readField(fields[i], fieldSpecs[i]);
    // Both 0 and 7 are Sunday.
    if (bits[4] & (std::uint64_t(1) << 7))
        bits[4] = (bits[4] & ~(std::uint64_t(1) << 7)) | 1;

    m_minutes = valuesOf(bits[0]);
    m_hours = valuesOf(bits[1]);
    m_daysOfMonth = valuesOf(bits[2]);
    m_months = valuesOf(bits[3]);
    m_daysOfWeek = valuesOf(bits[4]);
    m_dayOfMonthBits = static_cast<std::uint32_t>(bits[2]);
    m_monthBits = static_cast<std::uint16_t>(bits[3]);
    m_dayOfWeekBits = static_cast<std::uint8_t>(bits[4]);
    m_dayOfMonthRestricted = !fields[2].starts_with('*');
    m_dayOfWeekRestricted = !fields[4].starts_with('*');

    // 2024 is a leap year, so 29 February counts as a day that exists.
    if (!nextFire(Date::fromUnixSeconds(1704067200), Calendar::gregorianUTC()))
        refuse(quoted(m_source) + " never fires: no day of the year matches it.");
}

bool CronExpression::operator==(const CronExpression& other) const
{
    return m_source == other.m_source && m_minutes == other.m_minutes && m_hours == other.m_hours
        && m_daysOfMonth == other.m_daysOfMonth && m_months == other.m_months && m_daysOfWeek == other.m_daysOfWeek
        && m_dayOfMonthRestricted == other.m_dayOfMonthRestricted
        && m_dayOfWeekRestricted == other.m_dayOfWeekRestricted;
}

bool CronExpression::dayMatches(int month, int day, int weekday) const
{
    if (!(m_monthBits & (1u << month)))
        return false;
    bool dayOfMonth = m_dayOfMonthBits & (1u << day);
    bool dayOfWeek = m_dayOfWeekBits & (1u << weekday);
    if (m_dayOfMonthRestricted && m_dayOfWeekRestricted)
        return dayOfMonth || dayOfWeek;
    return dayOfMonth && dayOfWeek;
}

std::optional<Date> CronExpression::nextFire(Date after, const Calendar& calendar) const
{
    // Most times read here lie in the stretch between two changes of clocks
    // that holds `after`; those are worked out without asking the zone.
    const Calendar::OffsetSpan span = calendar.offsetSpan(after);
    auto offsetAt = [&](double unixSeconds) {
        if (unixSeconds >= span.start && unixSeconds < span.end)
            return span.offset;
        return calendar.secondsFromGMT(Date::fromUnixSeconds(unixSeconds));
    };
    auto moment = [&](std::int64_t day, std::int64_t secondsIntoDay) {
        double local = static_cast<double>(day) * secondsPerDay + static_cast<double>(secondsIntoDay);
        double guess = local - span.offset;
        // Inside the stretch, and not a wall time the clocks also showed
        // before it began (then that earlier moment is the one).
        if (guess >= span.start && guess < span.end && local >= span.start + span.previousOffset)
            return Date::fromUnixSeconds(guess);
        return calendar.moment(day, secondsIntoDay);
    };
    auto localDay = [&](Date date) {
        double local = date.unixSeconds() + offsetAt(date.unixSeconds());
        return static_cast<std::int64_t>(std::floor(local / secondsPerDay));
    };

    // The minute that holds `after` on the calendar's clocks is never a result.
    double afterSeconds = after.unixSeconds();
    double local = afterSeconds + offsetAt(afterSeconds);
    double intoMinute = local - std::floor(local / 60) * 60;
    Date earliest = Date::fromUnixSeconds(afterSeconds - intoMinute + 60);

    std::int64_t dayNumber = localDay(earliest);
    CivilDate date = civil::dateFromDays(dayNumber);
    int weekday = civil::weekday(dayNumber);
    const std::size_t perHour = m_minutes.size();
    const std::size_t candidates = m_hours.size() * perHour;

    auto candidate = [&](std::size_t index) {
        std::int64_t hour = m_hours[index / perHour];
        std::int64_t minute = m_minutes[index % perHour];
        return moment(dayNumber, hour * 3600 + minute * 60);
    };

    const bool either = m_dayOfMonthRestricted && m_dayOfWeekRestricted;
    // A result that lands on a later day may come from a day the clocks
    // skipped altogether, which is no calendar day at all.
    auto onThisDay = [&](Date found) {
        return localDay(found) == dayNumber || calendar.hasDay(dayNumber);
    };
    for (int visited = 0; visited < searchHorizonDays;) {
        const int monthLength = civil::daysInMonth(date.year, date.month);
        if (dayMatches(date.month, date.day, weekday)) {
            // Moments grow with the wall time they are built from (a skipped
            // time moves to the end of its gap, a repeated one to its first
            // occurrence), so the first one not before `earliest` is found by
            // bisection rather than by trying every time of the day.
            Date first = candidate(0);
            if (first >= earliest && onThisDay(first))
                return first;
            Date lastMoment = candidates > 1 ? candidate(candidates - 1) : first;
            if (first < earliest && lastMoment >= earliest) {
                std::size_t low = 0; // before earliest
                std::size_t high = candidates - 1; // at or after earliest
                Date found = lastMoment;
                while (high - low > 1) {
                    std::size_t middle = low + (high - low) / 2;
                    Date moment = candidate(middle);
                    if (moment >= earliest) {
                        high = middle;
                        found = moment;
                    } else {
                        low = middle;
                    }
                }
                if (onThisDay(found))
                    return found;
            }
        }
        // Days that cannot qualify are stepped over in one go, counted as
        // visited: the rest of a month that is not allowed, and the days up to
        // the next allowed day of the month or (when either field will do)
        // the next allowed weekday.
        int step = monthLength - date.day + 1;
        if (m_monthBits & (1u << date.month)) {
            std::uint32_t later = date.day >= 31 ? 0 : m_dayOfMonthBits & ~((2u << date.day) - 1);
            if (later && std::countr_zero(later) <= monthLength)
                step = std::countr_zero(later) - date.day;
            if (either) {
                for (int ahead = 1; ahead < step; ++ahead) {
                    if (m_dayOfWeekBits & (1u << ((weekday + ahead) % 7))) {
                        step = ahead;
                        break;
                    }
                }
            }
        }
        visited += step;
        dayNumber += step;
        weekday = (weekday + step) % 7;
        date.day += step;
        if (date.day > monthLength) {
            date.day -= monthLength;
            if (++date.month > 12) {
                date.month = 1;
                ++date.year;
            }
        }
    }
    return std::nullopt;
}

std::string CronExpression::summary() const
{
    auto fields = splitFields(m_source);
    if (fields.size() != 5)
        return m_source;
    const bool restAreStars = fields[1] == "*" && fields[2] == "*" && fields[3] == "*" && fields[4] == "*";
    if (restAreStars && fields[0] == "*")
        return "a cada minuto";
    if (restAreStars && fields[0].starts_with("*/")) {
        if (auto every = readInteger(fields[0].substr(2)); every && *every > 1)
            return "a cada " + std::to_string(*every) + " minutos";
    }
    if (fields[0] == "0" && restAreStars)
        return "a cada hora";
    auto minute = readInteger(fields[0]);
    auto hour = readInteger(fields[1]);
    if (minute && hour && fields[2] == "*" && fields[3] == "*") {
        std::string time = twoDigits(*hour) + ":" + twoDigits(*minute);
        if (fields[4] == "*")
            return "todo dia \u00e0s " + time;
        std::string weekdays = text::lowercased(fields[4]);
        if (weekdays == "1-5" || weekdays == "mon-fri")
            return "dias \u00fateis \u00e0s " + time;
    }
    return m_source;
}

} // namespace zephra
