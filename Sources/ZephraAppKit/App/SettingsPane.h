#pragma once

#include <optional>
#include <string_view>

namespace zephra {

// The panes of the settings views, in their order.
enum class SettingsPane { provider, plan, credits, devices, appearance, shortcutAndNotifications, sandbox, permissions, skills, mcp };

enum class SettingsWindow { settings, customization };

// The customisation window holds the skills and MCP panes; the settings window the rest.
constexpr SettingsWindow windowOf(SettingsPane pane)
{
    return pane == SettingsPane::skills || pane == SettingsPane::mcp ? SettingsWindow::customization
                                                                      : SettingsWindow::settings;
}

std::string_view toText(SettingsPane pane);
std::optional<SettingsPane> settingsPaneFromText(std::string_view text);

} // namespace zephra
