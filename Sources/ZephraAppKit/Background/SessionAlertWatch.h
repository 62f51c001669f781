#pragma once

#include "ZephraAppKit/Background/SessionAlert.h"
#include "ZephraAppKit/Background/SessionAlertState.h"

#include <optional>
#include <string>

namespace zephra {

// One observer's memory of one conversation: turns successive snapshots into
// alerts. Each observer keeps its own watch per conversation.
struct SessionAlertWatch {
    std::optional<std::string> seenAttention; // the attention id seen last, none when there was none
    std::optional<bool> seenRunning;          // none until the first observation

    // The alert due for this snapshot, if any; remembers the snapshot. The
    // first observation never alerts; a new attention wins over a stop seen
    // in the same observation.
    std::optional<SessionAlert> observe(const SessionAlertState& state);

    bool operator==(const SessionAlertWatch&) const = default;
};

} // namespace zephra
