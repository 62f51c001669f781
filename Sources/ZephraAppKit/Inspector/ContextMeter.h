#pragma once

#include "ZephraCodeKit/Agent/ContextUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// How full a session's context window is, from its last context report.
struct ContextMeter {
    std::int64_t tokens = 0;
    std::int64_t window = 0;
    std::optional<std::int64_t> compactAt;
    std::optional<ContextBreakdown> breakdown;

    // The used tokens over system, tools and conversation, and the rest.
    struct Split {
        std::int64_t system = 0;
        std::int64_t tools = 0;
        std::int64_t conversation = 0;
        std::int64_t free = 0;
        bool operator==(const Split&) const = default;
    };

    enum class Level { normal, warning, critical };

    // One labelled share of the window.
    struct Part {
        std::string title;
        std::int64_t tokens = 0;
        bool operator==(const Part&) const = default;
    };

    static ContextMeter from(const ContextUsage& usage);
    Split split() const;
    // The used tokens clamped into the window, and the cached share of them.
    std::int64_t filled() const;
    std::int64_t cached() const;
    double fraction() const; // 0 to 1
    std::int64_t percent() const; // 0 to 100, halves away from zero
    Level level() const;
    // "Instruções", "Ferramentas", "Conversa", "Livre"; empty without a breakdown.
    std::vector<Part> parts() const;
    // One sentence for the status row and the inspector.
    std::string summary() const;
    // "950", "12k", "1,2M", "3M".
    static std::string shortText(std::int64_t count);
    bool operator==(const ContextMeter&) const = default;
};

} // namespace zephra
