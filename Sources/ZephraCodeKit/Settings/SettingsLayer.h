#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <optional>
#include <string_view>

namespace zephra {

// Scopes of the layered settings, weakest first; the raw value (0…4) is the
// precedence.
enum class SettingsScope { user = 0, project = 1, local = 2, cli = 3, managed = 4 };

std::string_view toText(SettingsScope scope);
std::optional<SettingsScope> settingsScopeFromText(std::string_view text);
inline int rawValue(SettingsScope scope) { return static_cast<int>(scope); }
// Absent outside 0…4.
std::optional<SettingsScope> settingsScopeFromRawValue(int raw);

// One settings layer: where it comes from and its value (an object for files;
// any value for the two that callers hand in).
struct SettingsLayer {
    SettingsScope scope = SettingsScope::user;
    JSONValue value;
    bool operator==(const SettingsLayer&) const = default;
};

// Merges `overlay` onto `base`: objects member by member (recursively), arrays
// by appending the overlay's elements that the base lacks, and any other pair
// by taking the overlay (a null or a change of type included).
JSONValue mergedSettingsValue(const JSONValue& base, const JSONValue& overlay);

} // namespace zephra
