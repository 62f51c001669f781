#pragma once

#include "ZephraCodeKit/Skills/SkillCatalog.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The skills of the outside agent's installed plugins and of the account
// folders it syncs, under ~/.claude, as skill sources of our own catalog.
// Whether they are used is the user's "claudePluginSkills" setting.
namespace ClaudePluginSources {

inline constexpr std::string_view settingKey = "claudePluginSkills";

struct Discovered {
    std::vector<SkillSource> sources;
    std::vector<std::string> notes; // for the session's diagnostics
};

// Never fails: whatever cannot be read gives fewer sources.
Discovered discover(const std::filesystem::path& home, const std::filesystem::path& project);

// How many skills wait for the user's choice; none once the user chose or
// when there is nothing to offer.
std::optional<std::size_t> awaitingChoice(const std::filesystem::path& home, const std::filesystem::path& project);

} // namespace ClaudePluginSources

} // namespace zephra
