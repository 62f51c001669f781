/*
 * Declares the three outcomes of a permission check, an array that lists them in order for
 * iteration, and text conversions for each.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zephra {

enum class PermissionBehavior { allow, ask, deny };

inline constexpr std::array<PermissionBehavior, 3> allPermissionBehaviors { PermissionBehavior::allow,
    PermissionBehavior::ask, PermissionBehavior::deny };

std::string_view toText(PermissionBehavior behavior);
std::optional<PermissionBehavior> permissionBehaviorFromText(std::string_view text);

} // namespace zephra
