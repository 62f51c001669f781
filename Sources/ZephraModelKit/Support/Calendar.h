#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The Gregorian calendar in one time zone, as the host's clocks read it. Local
// dates and times are worked out here; only the zone's offsets come from ICU,
// so reading many days costs almost nothing. A value shares its zone between
// copies and may be used from any thread.
class Calendar {
public:
    struct LocalTime {
        CivilDate date;
        std::int64_t dayNumber = 0; // days since 1970-01-01, local
        int hour = 0;
        int minute = 0;
        double second = 0;
        int weekday = 0; // 0 = Sunday
    };

    // The user's time zone (the TZ variable, else /etc/localtime).
    static Calendar current();
    static Calendar gregorianUTC();
    // None for a zone identifier ICU does not know.
    static std::optional<Calendar> gregorian(std::string_view timeZoneIdentifier);

    const std::string& timeZoneIdentifier() const;

    // How far the zone's clocks are ahead of UTC at that moment.
    double secondsFromGMT(Date date) const;
    LocalTime localTime(Date date) const;

    // The moment at which the clocks show `secondsIntoDay` after midnight of
    // the local day `dayNumber`. A wall time skipped by a change of offset
    // gives the first moment after the gap; one that occurs twice gives its
    // first occurrence.
    Date moment(std::int64_t dayNumber, std::int64_t secondsIntoDay) const;

    // The stretch of time around a moment during which the zone's offset
    // stays the same (Unix seconds, end excluded), and the offset before it
    // began. Lets a caller that reads many times near one moment skip ICU.
    struct OffsetSpan {
        double start;
        double end;
        double offset;
        double previousOffset;
    };
    OffsetSpan offsetSpan(Date date) const;

    // False for a local day the clocks jumped over entirely (Samoa moved
    // from 29 to 31 December 2011).
    bool hasDay(std::int64_t dayNumber) const;

    // "yyyy-MM-dd HH:mm" in this calendar's zone.
    std::string formatMinute(Date date) const;

private:
    struct Zone;
    explicit Calendar(std::shared_ptr<const Zone> zone);
    std::shared_ptr<const Zone> m_zone;
};

} // namespace zephra
