#include "ZephraCodeKit/Skills/ClaudePluginSources.h"

#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraCodeKit/Settings/UserSettingsFile.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/FileContent.h"

#include <algorithm>
#include <set>

namespace zephra {

namespace {

// A record of installed plugins is a small file; a larger one is refused.
constexpr std::size_t maxRecordBytes = 16 << 20;

std::optional<JSONValue> readJSON(const std::filesystem::path& file)
{
    try {
        auto text = readFileIfPresent(file, maxRecordBytes);
        if (!text)
            return std::nullopt;
        return JSONValue::parse(*text);
    } catch (const std::exception&) {
        return JSONValue(); // present but unreadable: JSON null
    }
}

const std::string* stringMember(const JSONValue& object, std::string_view key)
{
    const JSONValue* member = object.find(key);
    return member ? member->asString() : nullptr;
}

std::set<std::string> blockedKeys(const std::filesystem::path& pluginsFolder)
{
    std::set<std::string> blocked;
    auto record = readJSON(pluginsFolder / "blocklist.json");
    const JSONValue* plugins = record ? record->find("plugins") : nullptr;
    if (const auto* list = plugins ? plugins->asArray() : nullptr)
        for (const auto& element : *list)
            if (const std::string* key = stringMember(element, "plugin"))
                blocked.insert(*key);
    return blocked;
}

std::string pluginName(const std::string& key)
{
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t at = key.find('@', start);
        std::string piece = key.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!piece.empty())
            return piece;
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return key;
}

ClaudePluginSources::Discovered installedPlugins(const std::filesystem::path& home, const std::filesystem::path& project)
{
    ClaudePluginSources::Discovered found;
    auto pluginsFolder = home / ".claude" / "plugins";
    auto recordPath = pluginsFolder / "installed_plugins.json";
    auto record = readJSON(recordPath);
    if (!record)
        return found;
    const auto* top = record->asObject();
    const JSONValue* plugins = top && top->size() > 0 ? record->find("plugins") : nullptr;
    if (!plugins || !plugins->asObject()) {
        found.notes.push_back(recordPath.string() + ": could not be read, so Claude Code plugin skills were not loaded");
        return found;
    }
    auto blocked = blockedKeys(pluginsFolder);
    std::string projectPath = HostPath::normalized(project.string());

    std::vector<std::string> keys;
    for (const auto& member : *plugins->asObject())
        keys.push_back(member.first);
    std::sort(keys.begin(), keys.end());

    struct Kept {
        std::string name;
        std::string path;
    };
    std::vector<Kept> kept;
    for (const auto& key : keys) {
        if (blocked.contains(key))
            continue;
        const auto* installs = plugins->find(key)->asArray();
        if (!installs)
            continue;
        const JSONValue* chosen = nullptr;
        std::string chosenStamp;
        for (const auto& install : *installs) {
            const auto* object = install.asObject();
            const std::string* path = stringMember(install, "installPath");
            const std::string* scope = stringMember(install, "scope");
            if (!object || object->size() == 0 || !path || !scope)
                continue;
            bool applies = *scope == "user";
            if (*scope == "project" || *scope == "local") {
                const std::string* installProject = stringMember(install, "projectPath");
                applies = installProject && HostPath::normalized(*installProject) == projectPath;
            }
            if (!applies)
                continue;
            const std::string* stampText = stringMember(install, "lastUpdated");
            std::string stamp = stampText ? *stampText : std::string();
            if (!chosen || stamp > chosenStamp) {
                chosen = &install;
                chosenStamp = stamp;
            }
        }
        if (!chosen)
            continue;
        std::string path = *stringMember(*chosen, "installPath");
        std::error_code error;
        if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) {
            found.notes.push_back("Claude Code plugin " + key + ": " + path + " is missing, so its skills were skipped");
            continue;
        }
        kept.push_back({ pluginName(key), path });
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.name < b.name; });
    for (const auto& plugin : kept)
        found.sources.push_back({ SkillScope::user, plugin.path, plugin.name, std::nullopt });
    return found;
}

std::vector<SkillSource> syncedAccountSkills(const std::filesystem::path& home)
{
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(home / ".claude" / "skills" / "synced", error)) {
        std::error_code kindError;
        if (!entry.path().filename().string().starts_with(".") && entry.is_directory(kindError) && !kindError)
            folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end(),
        [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<SkillSource> sources;
    for (const auto& folder : folders)
        sources.push_back({ SkillScope::user, folder, "anthropic-skills", folder });
    return sources;
}

} // namespace

ClaudePluginSources::Discovered ClaudePluginSources::discover(
    const std::filesystem::path& home, const std::filesystem::path& project)
{
    auto found = installedPlugins(home, project);
    for (auto& source : syncedAccountSkills(home))
        found.sources.push_back(std::move(source));
    return found;
}

std::optional<std::size_t> ClaudePluginSources::awaitingChoice(
    const std::filesystem::path& home, const std::filesystem::path& project)
{
    if (UserSettingsFile::boolValue(settingKey, home))
        return std::nullopt;
    auto catalog = SkillCatalog::discover(discover(home, project).sources);
    if (catalog.skills.empty())
        return std::nullopt;
    return catalog.skills.size();
}

} // namespace zephra
