#pragma once

#include "ZephraCodeKit/Permissions/PermissionBehavior.h"
#include "ZephraModelKit/JSONValue.h"

#include <optional>
#include <string>
#include <vector>

namespace zephra {

// What the hook commands of one event answered, folded into one value. A
// default-made outcome is the empty one: it neither blocks nor stops.
struct HookOutcome {
    bool blocked = false;
    std::optional<std::string> blockReason {};
    std::optional<PermissionBehavior> permissionDecision {};
    std::optional<std::string> permissionReason {};
    std::optional<JSONValue> updatedInput {};
    std::vector<std::string> additionalContext {};
    bool stopRequested = false;
    std::optional<std::string> stopReason {};
    std::vector<std::string> warnings {};

    bool operator==(const HookOutcome&) const = default;
};

} // namespace zephra
