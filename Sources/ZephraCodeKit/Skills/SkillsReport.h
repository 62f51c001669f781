#pragma once

#include "ZephraCodeKit/Skills/Skill.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The skills first found in one place.
struct SkillGroup {
    std::string title;
    std::vector<Skill> skills; // in catalog order
    bool isPlugin = false; // the outside agent's plugins and synced account skills

    bool operator==(const SkillGroup&) const = default;
};

// Which skills a session in `project` would find and where each comes from:
// the places in the session's precedence order, each name once, in the first
// place that has it. Keeps no state: every call reads the folders again, on
// the calling thread, and never fails.
namespace SkillsReport {

// For the settings pane: the plugin places are shown whatever the user's
// "claudePluginSkills" setting says; unusable skill files are left out
// silently. Places without new skills give no group.
std::vector<SkillGroup> groups(const std::filesystem::path& home, const std::filesystem::path& project);

// The skills whose name or description contains the trimmed query, ignoring
// case and accents; groups left empty are dropped. A blank query keeps all.
std::vector<SkillGroup> matching(const std::vector<SkillGroup>& groups, std::string_view query);

// For "skills list": a heading and a line per skill for each place, then the
// notes (unusable files, plugin problems, the plugins-off hint). Lines carry
// no line feeds.
std::vector<std::string> lines(const std::filesystem::path& home, const std::filesystem::path& project);

} // namespace SkillsReport

} // namespace zephra
