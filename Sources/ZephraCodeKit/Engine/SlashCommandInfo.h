#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zephra {

struct SkillCatalog;

// One command the composer offers after "/": a skill the user may run.
struct SlashCommandInfo {
    std::string name;
    std::string description;
    std::optional<std::string> argumentHint;

    bool operator==(const SlashCommandInfo&) const = default;

    // The user-invocable skills, sorted by name.
    static std::vector<SlashCommandInfo> userCommands(const SkillCatalog& catalog);
};

} // namespace zephra
