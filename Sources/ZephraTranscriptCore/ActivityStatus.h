#pragma once

#include "ZephraTranscriptCore/TranscriptItem.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The live line at the foot of a running turn: what the agent is doing, the
// running call's summary and command, and when the activity began.
struct ActivityStatus {
    std::string label;
    std::optional<std::string> detail {};
    Date startedAt;
    std::optional<std::string> command {}; // of a running "Bash" call

    // The newest running call; else "Pensando" from `since`, unless a thought
    // is still open (then no line at all).
    static std::optional<ActivityStatus> current(const std::vector<TranscriptItem>& items, Date since);
    static std::string verb(std::string_view toolName);
    // "42s", "1m 0s", "26h 3m"; negative and unusable values read as 0.
    static std::string elapsedText(double seconds);

    bool operator==(const ActivityStatus&) const = default;
};

} // namespace zephra
