#include "ZephraModelKit/Support/Calendar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <cstdio>
#include <limits>

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

namespace zephra {

namespace {

constexpr double secondsPerDay = 86400;

std::string identifierOf(const icu::TimeZone& zone)
{
    icu::UnicodeString id;
    zone.getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

} // namespace

struct Calendar::Zone {
    std::string identifier;
    std::unique_ptr<icu::BasicTimeZone> rules;
    // Zones that never change their offset skip ICU entirely.
    std::optional<double> fixedOffset;
    mutable std::mutex cacheMutex;
    mutable std::array<OffsetSpan, 4> cache {};
    mutable std::size_t cachedCount = 0;
    mutable std::size_t nextSlot = 0;

    explicit Zone(std::unique_ptr<icu::TimeZone> zone)
        : identifier(identifierOf(*zone))
    {
        if (auto* basic = dynamic_cast<icu::BasicTimeZone*>(zone.get())) {
            zone.release();
            rules.reset(basic);
            icu::TimeZoneTransition transition;
            // ICU's earliest representable moment.
            if (!rules->getNextTransition(-1.8e17, false, transition))
                fixedOffset = rules->getRawOffset() / 1000.0;
        } else {
            fixedOffset = zone->getRawOffset() / 1000.0;
        }
    }

    // Spans are facts of the zone, so a few recent ones are kept: a
    // long-lived calendar then answers most questions without ICU.
    std::optional<OffsetSpan> cachedSpan(double unixSeconds) const
    {
        std::lock_guard lock(cacheMutex);
        for (std::size_t i = 0; i < cachedCount; ++i) {
            if (cache[i].start <= unixSeconds && unixSeconds < cache[i].end)
                return cache[i];
        }
        return std::nullopt;
    }
    void remember(const OffsetSpan& span) const
    {
        std::lock_guard lock(cacheMutex);
        cache[nextSlot] = span;
        nextSlot = (nextSlot + 1) % cache.size();
        cachedCount = std::max(cachedCount, nextSlot == 0 ? cache.size() : nextSlot);
    }

    double offset(double unixSeconds) const
    {
        if (fixedOffset)
            return *fixedOffset;
        int32_t raw = 0;
        int32_t dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        rules->getOffset(unixSeconds * 1000.0, false, raw, dst, status);
        return U_SUCCESS(status) ? (raw + dst) / 1000.0 : 0;
    }

    double moment(double local) const
    {
        if (fixedOffset)
            return local - *fixedOffset;
        int32_t raw = 0;
        int32_t dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        // "Former" picks the first of two occurrences of a repeated time.
        rules->getOffsetFromLocal(local * 1000.0, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
        double candidate = local - (U_SUCCESS(status) ? (raw + dst) / 1000.0 : 0);
        if (candidate + offset(candidate) == local)
            return candidate;
        return endOfGap(local).value_or(candidate);
    }

    // The moment a forward jump over `local` ended: the transition whose
    // clocks went from before `local` to after it.
    std::optional<double> endOfGap(double local) const
    {
        double base = (local - 2 * secondsPerDay) * 1000.0;
        icu::TimeZoneTransition transition;
        for (int step = 0; step < 16 && rules->getNextTransition(base, false, transition); ++step) {
            double at = transition.getTime() / 1000.0;
            if (at > local + 2 * secondsPerDay)
                break;
            const icu::TimeZoneRule* from = transition.getFrom();
            const icu::TimeZoneRule* to = transition.getTo();
            if (from && to) {
                double before = (from->getRawOffset() + from->getDSTSavings()) / 1000.0;
                double after = (to->getRawOffset() + to->getDSTSavings()) / 1000.0;
                if (at + before <= local && local < at + after)
                    return at;
            }
            base = transition.getTime();
        }
        return std::nullopt;
    }
};

Calendar::Calendar(std::shared_ptr<const Zone> zone)
    : m_zone(std::move(zone))
{
}

Calendar Calendar::current()
{
    return Calendar(std::make_shared<const Zone>(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())));
}

Calendar Calendar::gregorianUTC()
{
    static const Calendar utc = *gregorian("UTC");
    return utc;
}

std::optional<Calendar> Calendar::gregorian(std::string_view timeZoneIdentifier)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneIdentifier.data(), timeZoneIdentifier.size()))));
    if (!zone || identifierOf(*zone) == UCAL_UNKNOWN_ZONE_ID)
        return std::nullopt;
    return Calendar(std::make_shared<const Zone>(std::move(zone)));
}

const std::string& Calendar::timeZoneIdentifier() const { return m_zone->identifier; }

double Calendar::secondsFromGMT(Date date) const { return m_zone->offset(date.unixSeconds()); }

Calendar::LocalTime Calendar::localTime(Date date) const
{
    double local = date.unixSeconds() + secondsFromGMT(date);
    LocalTime result;
    result.dayNumber = static_cast<std::int64_t>(std::floor(local / secondsPerDay));
    double intoDay = local - static_cast<double>(result.dayNumber) * secondsPerDay;
    auto wholeSeconds = static_cast<int>(std::floor(intoDay));
    result.date = civil::dateFromDays(result.dayNumber);
    result.hour = wholeSeconds / 3600;
    result.minute = wholeSeconds / 60 % 60;
    result.second = intoDay - wholeSeconds / 60 * 60;
    result.weekday = civil::weekday(result.dayNumber);
    return result;
}

Date Calendar::moment(std::int64_t dayNumber, std::int64_t secondsIntoDay) const
{
    double local = static_cast<double>(dayNumber) * secondsPerDay + static_cast<double>(secondsIntoDay);
    return Date::fromUnixSeconds(m_zone->moment(local));
}

Calendar::OffsetSpan Calendar::offsetSpan(Date date) const
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const Zone& zone = *m_zone;
    if (zone.fixedOffset)
        return { -infinity, infinity, *zone.fixedOffset, *zone.fixedOffset };
    double at = date.unixSeconds();
    if (auto cached = zone.cachedSpan(at))
        return *cached;
    auto total = [](const icu::TimeZoneRule* rule) {
        return rule ? (rule->getRawOffset() + rule->getDSTSavings()) / 1000.0 : 0;
    };
    OffsetSpan span { -infinity, infinity, 0, 0 };
    icu::TimeZoneTransition transition;
    if (zone.rules->getNextTransition(at * 1000.0, false, transition))
        span.end = transition.getTime() / 1000.0;
    // Back to the last transition that really changed the offset: one that
    // only renamed the zone must not hide a repeated hour just before it.
    UDate base = at * 1000.0;
    bool inclusive = true;
    bool changeFound = false;
    for (int step = 0; step < 8 && zone.rules->getPreviousTransition(base, inclusive, transition); ++step) {
        if (step == 0) {
            span.start = transition.getTime() / 1000.0;
            span.offset = total(transition.getTo());
        }
        if (total(transition.getFrom()) != total(transition.getTo())) {
            span.previousOffset = total(transition.getFrom());
            changeFound = true;
            break;
        }
        base = transition.getTime();
        inclusive = false;
    }
    if (span.start == -infinity) {
        // Before the zone's first transition: nothing came before.
        span.offset = zone.offset(at);
        span.previousOffset = span.offset;
    } else if (!changeFound) {
        // The last real change is out of sight: claim no wall time as safe.
        span.previousOffset = infinity;
    }
    zone.remember(span);
    return span;
}

bool Calendar::hasDay(std::int64_t dayNumber) const
{
    return m_zone->fixedOffset || localTime(moment(dayNumber, 0)).dayNumber == dayNumber;
}

std::string Calendar::formatMinute(Date date) const
{
    LocalTime local = localTime(date);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(local.date.year),
        local.date.month, local.date.day, local.hour, local.minute);
    return text;
}

} // namespace zephra
