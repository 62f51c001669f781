/*
 * Maps each settings pane to a fixed text name and back through one table of ten pairs, so both
 * directions share the same spellings; each lookup is a linear scan of the table.
 */
#include "ZephraAppKit/App/SettingsPane.h"

#include <array>
#include <utility>

namespace zephra {

namespace {

constexpr std::array<std::pair<SettingsPane, std::string_view>, 10> names { {
    { SettingsPane::provider, "provider" },
    { SettingsPane::plan, "plan" },
    { SettingsPane::credits, "credits" },
    { SettingsPane::devices, "devices" },
    { SettingsPane::appearance, "appearance" },
    { SettingsPane::shortcutAndNotifications, "shortcutAndNotifications" },
    { SettingsPane::sandbox, "sandbox" },
    { SettingsPane::permissions, "permissions" },
    { SettingsPane::skills, "skills" },
    { SettingsPane::mcp, "mcp" },
} };

} // namespace

std::string_view toText(SettingsPane pane)
{
    for (const auto& [value, name] : names) {
        if (value == pane)
            return name;
    }
    // A value outside the table, such as an integer cast to the enum, falls back to provider's
    // name.
    return "provider";
}

std::optional<SettingsPane> settingsPaneFromText(std::string_view text)
{
    for (const auto& [value, name] : names) {
        if (name == text)
            return value;
    }
    // Matching is exact and case-sensitive, so "Plan" gives nullopt.
    return std::nullopt;
}

} // namespace zephra
