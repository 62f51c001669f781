#pragma once

#include "ZephraCodeKit/Settings/SettingsLayer.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// The settings files that apply to a session, read in precedence order:
// ~/.zephra/sandbox.json (as {"sandbox": …}), then for the user (home), the
// project and the local scope (project, "settings.local.json") the ".claude"
// file before the ".zephra" one; then the caller's `cli` and `managed` values.
// Reading never fails: problems become English diagnostics. The typed view of
// the merged layers is `Settings` (Permissions area).
struct SettingsFiles {
    std::vector<SettingsLayer> layers;
    std::vector<std::string> diagnostics;
    // Scopes with at least one valid file read from a ".claude" folder.
    std::set<SettingsScope> compatibilityScopes;
    // "mcpServers" names of ~/.claude/settings.json that ~/.zephra/settings.json lacks.
    std::set<std::string> compatibilityMCPServers;

    static SettingsFiles read(const std::filesystem::path& home, const std::filesystem::path& project,
        const std::optional<JSONValue>& cli = std::nullopt, const std::optional<JSONValue>& managed = std::nullopt);
};

} // namespace zephra
