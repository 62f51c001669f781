#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zephra {

// How much a session may do without asking. `default` and `auto` are C++
// keywords, so those two cases carry a "Mode" suffix; their texts are the
// plain "default" and "auto".
enum class PermissionMode { defaultMode, acceptEdits, plan, dontAsk, bypassPermissions, autoMode };

inline constexpr std::array<PermissionMode, 6> allPermissionModes { PermissionMode::defaultMode,
    PermissionMode::acceptEdits, PermissionMode::plan, PermissionMode::dontAsk, PermissionMode::bypassPermissions,
    PermissionMode::autoMode };

std::string_view toText(PermissionMode mode);
// Exact, case-sensitive; absent for any other text.
std::optional<PermissionMode> permissionModeFromText(std::string_view text);

} // namespace zephra
