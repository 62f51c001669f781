#pragma once

#include "ZephraCodeKit/Skills/Skill.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// One place skills are looked for: `<directory>/skills/*/SKILL.md` and the
// legacy `<directory>/commands/*.md`, or only `skillsDirectory/*/SKILL.md`.
struct SkillSource {
    SkillScope scope;
    std::filesystem::path directory;
    std::optional<std::string> namespaceName = {}; // names become "<namespace>:<name>"
    std::optional<std::filesystem::path> skillsDirectory = {};

    bool operator==(const SkillSource&) const = default;
};

// Every skill a session can use, earlier sources winning name clashes, and a
// line per skill file that could not be used.
struct SkillCatalog {
    std::vector<Skill> skills;
    std::vector<std::string> diagnostics;

    // Reads the folders now; never fails.
    static SkillCatalog discover(const std::vector<SkillSource>& sources);

    // Exact, case-sensitive; namespaced skills only under their full name.
    const Skill* skill(const std::string& name) const;

    // The model-invocable skills within `budgetCharacters`: full lines, then
    // shortened descriptions, then names only with a "(+N more skills not
    // listed)" line.
    std::string listing(std::int64_t budgetCharacters) const;
};

} // namespace zephra
