#pragma once

#include "ZephraCodeKit/Permissions/PermissionBehavior.h"

#include <string>

namespace zephra {

// The answer for one tool call. `reason` is the fixed Portuguese text shown on
// the approval card and given to the model after "Permission denied: ".
struct PermissionDecision {
    PermissionBehavior behavior;
    std::string reason;
    // Only the asks that nothing but the user could settle; in "auto" mode
    // these may go to the classifier.
    bool classifiable = false;

    PermissionDecision(PermissionBehavior behavior, std::string reason, bool classifiable = false)
        : behavior(behavior)
        , reason(std::move(reason))
        , classifiable(classifiable)
    {
    }

    // `classifiable` is bookkeeping, not part of the outcome.
    bool operator==(const PermissionDecision& other) const
    {
        return behavior == other.behavior && reason == other.reason;
    }
};

} // namespace zephra
