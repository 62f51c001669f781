#pragma once

#include <cstdint>
#include <optional>

namespace zephra {

// The share of each part of a request, in estimated tokens.
struct ContextBreakdown {
    std::int64_t system = 0;
    std::int64_t tools = 0;
    std::int64_t conversation = 0;
    std::int64_t cached = 0; // cache-read input tokens of the latest reply
    bool operator==(const ContextBreakdown&) const = default;
};

// How full the context is, as reported to the host.
struct ContextUsage {
    std::int64_t tokens = 0;
    std::int64_t window = 0;
    std::int64_t compactAt = 0;
    std::optional<ContextBreakdown> breakdown {};
    bool operator==(const ContextUsage&) const = default;
};

} // namespace zephra
