#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

// A publisher's position in one session's chain.
struct SessionCursor {
    std::uint64_t lastSeq = 0;
    std::string head = std::string(32, '\0');
    std::uint64_t metaSeq = 0;
    std::uint32_t keyVersion = 0;
    std::optional<Date> snapshotAt;

    bool operator==(const SessionCursor&) const = default;
};

} // namespace zephra
