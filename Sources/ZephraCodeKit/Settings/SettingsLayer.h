#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <optional>
#include <string_view>

namespace zephra {

// Scopes of the layered settings, weakest first; the order is the precedence.
enum class SettingsScope { user, project, local, cli, managed };

std::string_view toText(SettingsScope scope);
std::optional<SettingsScope> settingsScopeFromText(std::string_view text);

// One settings layer: where it comes from and its value (as a rule an object).
struct SettingsLayer {
    SettingsScope scope = SettingsScope::user;
    JSONValue value;
    bool operator==(const SettingsLayer&) const = default;
};

} // namespace zephra
