#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

struct SyncStall {
    enum class Direction { sending, receiving };
    static std::string_view toText(Direction direction);
    static std::optional<Direction> directionFromText(std::string_view text);

    Direction direction = Direction::sending;
    Date failingSince;
    std::string lastError;

    // Worded when shown: the minutes count up to `now`.
    std::string message(Date now) const;
    // "HTTP <status> <code>" for a service error, else the error's own text,
    // else its type's name.
    static std::string diagnose(const std::exception& error);

    bool operator==(const SyncStall&) const = default;
};

struct SyncFailureWatch {
    std::optional<Date> failingSince;
    bool reported = false;

    // The streak's start, once, when a failure comes more than 300 s after it.
    std::optional<Date> failed(Date now);
};

// Tells when one direction of sync has kept failing for more than five
// minutes: once per failure streak, re-armed by a success. Cancellations and
// network failures neither start nor extend a streak. A plain value: its
// owner serialises its use.
class SyncStallWatch {
public:
    std::optional<SyncStall> failed(SyncStall::Direction direction, const std::exception& error, Date now);
    void succeeded(SyncStall::Direction direction);

private:
    SyncFailureWatch& watch(SyncStall::Direction direction);
    SyncFailureWatch m_sending;
    SyncFailureWatch m_receiving;
};

} // namespace zephra
