#pragma once

#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Permissions/PermissionRuleEntry.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Settings/SettingsLayer.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// The merged settings of a session and the typed values the engine reads
// from them. Every other key stays in `raw` for the part that owns it
// ("mcpServers", "hooks", "claudePluginSkills", …).
struct Settings {
    JSONValue raw = JSONValue(JSONValue::Object());
    // Allow rules, then ask rules, then deny rules.
    std::vector<PermissionRuleEntry> permissionRules;
    std::optional<PermissionMode> defaultMode;
    std::vector<std::string> additionalDirectories; // as written
    std::map<std::string, std::string> env;
    std::optional<std::string> model;
    SandboxConfig sandbox;
    std::vector<std::string> diagnostics; // English, one problem each, in the order found
    std::set<SettingsScope> compatibilityScopes;
    std::set<std::string> compatibilityMCPServers;

    bool operator==(const Settings&) const = default;

    // Layers in any order: a stable sort by scope puts them in precedence
    // order. The diagnostics so far come first; the compatibility sets are
    // copied as they are.
    static Settings merged(const std::vector<SettingsLayer>& layers, std::vector<std::string> diagnostics,
        std::set<SettingsScope> compatibilityScopes, std::set<std::string> compatibilityMCPServers);
};

// Reads and merges every settings file of a session (see SettingsFiles).
// Never fails and never writes. A caller that must not read a project's
// settings passes a project folder that does not exist.
namespace SettingsLoader {

// The project folder the engine passes for a project the user has not trusted.
inline constexpr std::string_view untrustedProjectDirectory = "/nonexistent-zephra-untrusted-project";

Settings load(const std::filesystem::path& home, const std::filesystem::path& project,
    const std::optional<JSONValue>& cli = std::nullopt, const std::optional<JSONValue>& managed = std::nullopt);

} // namespace SettingsLoader

} // namespace zephra
