#include "ZephraCodeKit/Settings/SettingsFiles.h"

#include "ZephraModelKit/Support/AtomicFile.h"

namespace zephra {

namespace {

enum class Document { missing, invalid, notObject, object };

struct ReadDocument {
    Document state = Document::missing;
    JSONValue value;
};

// A missing, unreadable or folder path reads as missing, without a word.
ReadDocument readDocument(const std::filesystem::path& path)
{
    std::string bytes;
    try {
        bytes = readFile(path);
    } catch (const std::exception&) {
        return {};
    }
    try {
        JSONValue value = JSONValue::parse(bytes);
        if (!value.asObject())
            return { Document::notObject, std::move(value) };
        return { Document::object, std::move(value) };
    } catch (const JSONError&) {
        return { Document::invalid, {} };
    }
}

std::set<std::string> mcpServerNames(const JSONValue& document)
{
    std::set<std::string> names;
    if (const JSONValue* servers = document.find("mcpServers"); servers && servers->asObject()) {
        for (const auto& [name, ignored] : *servers->asObject())
            names.insert(name);
    }
    return names;
}

void readScope(SettingsFiles& files, SettingsScope scope, const std::filesystem::path& root, const char* name)
{
    std::set<std::string> claudeServers;
    std::set<std::string> zephraServers;
    for (const char* folder : { ".claude", ".zephra" }) {
        auto path = root / folder / name;
        auto document = readDocument(path);
        switch (document.state) {
        case Document::missing:
            continue;
        case Document::invalid:
            files.diagnostics.push_back(path.string() + ": invalid JSON");
            continue;
        case Document::notObject:
            files.diagnostics.push_back(path.string() + ": top-level value must be an object");
            continue;
        case Document::object:
            break;
        }
        bool compatibility = std::string_view(folder) == ".claude";
        if (compatibility)
            files.compatibilityScopes.insert(scope);
        (compatibility ? claudeServers : zephraServers) = mcpServerNames(document.value);
        files.layers.push_back({ scope, std::move(document.value) });
    }
    if (scope == SettingsScope::user) {
        for (const auto& name : claudeServers) {
            if (!zephraServers.contains(name))
                files.compatibilityMCPServers.insert(name);
        }
    }
}

} // namespace

SettingsFiles SettingsFiles::read(const std::filesystem::path& home, const std::filesystem::path& project,
    const std::optional<JSONValue>& cli, const std::optional<JSONValue>& managed)
{
    SettingsFiles files;
    auto sandboxPath = home / ".zephra" / "sandbox.json";
    auto sandbox = readDocument(sandboxPath);
    if (sandbox.state == Document::invalid || sandbox.state == Document::notObject)
        files.diagnostics.push_back(sandboxPath.string() + ": invalid JSON");
    else if (sandbox.state == Document::object)
        files.layers.push_back({ SettingsScope::user, JSONValue::object({ { "sandbox", sandbox.value } }) });

    readScope(files, SettingsScope::user, home, "settings.json");
    readScope(files, SettingsScope::project, project, "settings.json");
    readScope(files, SettingsScope::local, project, "settings.local.json");

    if (cli)
        files.layers.push_back({ SettingsScope::cli, *cli });
    if (managed)
        files.layers.push_back({ SettingsScope::managed, *managed });
    return files;
}

} // namespace zephra
