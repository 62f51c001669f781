#include "ZephraCodeKit/Engine/SlashCommandInfo.h"

#include "ZephraCodeKit/Engine/FileSuggestions.h"
#include "ZephraCodeKit/Skills/SkillCatalog.h"

#include <algorithm>

namespace zephra {

std::vector<SlashCommandInfo> SlashCommandInfo::userCommands(const SkillCatalog& catalog)
{
    std::vector<SlashCommandInfo> commands;
    for (const auto& skill : catalog.skills) {
        if (skill.userInvocable)
            commands.push_back({ skill.name, skill.description, skill.argumentHint });
    }
    std::stable_sort(commands.begin(), commands.end(), [](const SlashCommandInfo& a, const SlashCommandInfo& b) {
        return FileSuggestions::stringLess(a.name, b.name);
    });
    return commands;
}

} // namespace zephra
