/*
 * Converts permission behaviours to and from their lowercase text names. Parsing returns the
 * behaviour whose name equals the text exactly, so unknown or differently cased text yields
 * nothing.
 */
#include "ZephraCodeKit/Permissions/PermissionBehavior.h"

namespace zephra {

std::string_view toText(PermissionBehavior behavior)
{
    switch (behavior) {
    case PermissionBehavior::allow:
        return "allow";
    case PermissionBehavior::ask:
        return "ask";
    case PermissionBehavior::deny:
        return "deny";
    }
    // Reached only for a value outside the three enumerators, as from a cast.
    return "ask";
}

std::optional<PermissionBehavior> permissionBehaviorFromText(std::string_view text)
{
    for (auto behavior : allPermissionBehaviors) {
        if (toText(behavior) == text)
            return behavior;
    }
    return std::nullopt;
}

} // namespace zephra
