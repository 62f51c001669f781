#include "ZephraCodeKit/Skills/SkillsReport.h"

#include "ZephraCodeKit/Settings/UserSettingsFile.h"
#include "ZephraCodeKit/Skills/ClaudePluginSources.h"
#include "ZephraCodeKit/Skills/SkillCatalog.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <unordered_set>

namespace zephra {

namespace {

struct Place {
    std::string title;
    SkillSource source;
    bool isPlugin;
};

// The standard source list's order, one place per source.
std::vector<Place> sources(const std::filesystem::path& home, const std::filesystem::path& project,
    const std::vector<SkillSource>& plugins, const std::string& projectTitle)
{
    std::vector<Place> places;
    places.push_back({ "~/.zephra/skills", SkillSource { SkillScope::user, home / ".zephra", {}, {} }, false });
    places.push_back({ "~/.claude/skills", SkillSource { SkillScope::user, home / ".claude", {}, {} }, false });
    for (const auto& plugin : plugins)
        places.push_back({ "Claude Code plugin " + plugin.namespaceName.value_or("?"), plugin, true });
    places.push_back({ projectTitle + " (.zephra)", SkillSource { SkillScope::project, project / ".zephra", {}, {} }, false });
    places.push_back({ projectTitle + " (.claude)", SkillSource { SkillScope::project, project / ".claude", {}, {} }, false });
    return places;
}

// Discovers each place on its own and keeps the names not seen before.
template<typename Visit>
void walk(const std::vector<Place>& places, Visit&& visit)
{
    std::unordered_set<std::string> seen;
    for (const auto& place : places) {
        auto catalog = SkillCatalog::discover({ place.source });
        std::vector<Skill> fresh;
        for (auto& skill : catalog.skills) {
            if (seen.insert(skill.name).second)
                fresh.push_back(std::move(skill));
        }
        visit(place, std::move(fresh), std::move(catalog.diagnostics));
    }
}

std::string listedDescription(const std::string& description)
{
    std::string flat = description;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    if (text::graphemeCount(flat) > 110)
        return std::string(text::graphemePrefix(flat, 109)) + "…";
    return flat;
}

} // namespace

std::vector<SkillGroup> SkillsReport::groups(const std::filesystem::path& home, const std::filesystem::path& project)
{
    auto plugins = ClaudePluginSources::discover(home, project).sources;
    std::vector<SkillGroup> result;
    walk(sources(home, project, plugins, "este projeto"), [&](const Place& place, std::vector<Skill> fresh, auto&&) {
        if (!fresh.empty())
            result.push_back(SkillGroup { place.title, std::move(fresh), place.isPlugin });
    });
    return result;
}

std::vector<SkillGroup> SkillsReport::matching(const std::vector<SkillGroup>& groups, std::string_view query)
{
    auto needle = text::trimmingWhitespaceAndNewlines(query);
    if (needle.empty())
        return groups;
    std::vector<SkillGroup> result;
    for (const auto& group : groups) {
        SkillGroup kept { group.title, {}, group.isPlugin };
        for (const auto& skill : group.skills) {
            if (text::containsIgnoringCaseAndAccents(skill.name, needle)
                || text::containsIgnoringCaseAndAccents(skill.description, needle))
                kept.skills.push_back(skill);
        }
        if (!kept.skills.empty())
            result.push_back(std::move(kept));
    }
    return result;
}

std::vector<std::string> SkillsReport::lines(const std::filesystem::path& home, const std::filesystem::path& project)
{
    bool enabled = UserSettingsFile::boolValue(ClaudePluginSources::settingKey, home).value_or(false);
    auto discovered = ClaudePluginSources::discover(home, project);
    std::vector<std::string> notes;
    std::vector<SkillSource> plugins;
    if (enabled) {
        notes = std::move(discovered.notes);
        plugins = discovered.sources;
    }

    std::vector<std::string> result;
    bool listedAny = false;
    walk(sources(home, project, plugins, "this project"),
        [&](const Place& place, std::vector<Skill> fresh, std::vector<std::string> diagnostics) {
            notes.insert(notes.end(), std::make_move_iterator(diagnostics.begin()),
                std::make_move_iterator(diagnostics.end()));
            if (fresh.empty())
                return;
            listedAny = true;
            result.push_back(place.title + " (" + std::to_string(fresh.size()) + ")");
            for (const auto& skill : fresh) {
                std::string line = "  " + skill.name;
                if (!skill.description.empty())
                    line += " — " + listedDescription(skill.description);
                result.push_back(std::move(line));
            }
            result.emplace_back();
        });

    if (!enabled && !discovered.sources.empty())
        notes.push_back("Claude Code plugin skills are off; set \"claudePluginSkills\": true in "
                        "~/.zephra/settings.json to use them.");

    if (!listedAny) {
        result = { "No skills found. Put a folder with a SKILL.md in ~/.zephra/skills (or .zephra/skills in a project)." };
        result.insert(result.end(), notes.begin(), notes.end());
        return result;
    }
    result.insert(result.end(), notes.begin(), notes.end());
    while (!result.empty() && result.back().empty())
        result.pop_back();
    return result;
}

} // namespace zephra
