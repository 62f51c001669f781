#pragma once

#include "ZephraAppKit/Inspector/ContextMeter.h"

#include <cstdint>
#include <optional>

namespace zephra {

// What the context card draws: the used part over its three shares, the
// free rest, the cached part and the percentage in use.
struct ContextSlices {
    std::int64_t system = 0;
    std::int64_t tools = 0;
    std::int64_t conversation = 0;
    std::int64_t cached = 0;
    std::int64_t free = 0;
    std::int64_t used = 0;
    std::int64_t window = 0; // 0 when the session reports no window size
    std::optional<std::int64_t> compactAt;
    std::int64_t percent = 0; // 0 to 100

    static ContextSlices from(const ContextMeter& meter);
    bool operator==(const ContextSlices&) const = default;
};

} // namespace zephra
