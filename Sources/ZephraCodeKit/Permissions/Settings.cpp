#include "ZephraCodeKit/Permissions/Settings.h"

#include "ZephraCodeKit/Settings/SettingsFiles.h"

#include <algorithm>

namespace zephra {

namespace {

std::optional<JSONValue> permissionsMember(const JSONValue& raw, std::string_view key)
{
    auto permissions = raw["permissions"];
    if (!permissions)
        return std::nullopt;
    return (*permissions)[key];
}

void readRules(Settings& settings)
{
    for (auto behavior : allPermissionBehaviors) {
        auto list = permissionsMember(settings.raw, toText(behavior));
        if (!list || !list->asArray())
            continue;
        for (const auto& element : *list->asArray()) {
            std::optional<PermissionRule> rule;
            if (const auto* text = element.asString())
                rule = PermissionRule::parse(*text);
            if (rule) {
                settings.permissionRules.push_back({ behavior, std::move(*rule) });
                continue;
            }
            std::string shown = element.asString() ? *element.asString() : element.serialized();
            settings.diagnostics.push_back(
                "invalid permission rule in permissions." + std::string(toText(behavior)) + ": " + shown);
        }
    }
}

void readDefaultMode(Settings& settings)
{
    auto mode = permissionsMember(settings.raw, "defaultMode");
    if (!mode || !mode->asString())
        return;
    settings.defaultMode = permissionModeFromText(*mode->asString());
    if (!settings.defaultMode)
        settings.diagnostics.push_back("invalid permissions.defaultMode: " + *mode->asString());
}

} // namespace

Settings Settings::merged(const std::vector<SettingsLayer>& layers, std::vector<std::string> diagnostics,
    std::set<SettingsScope> compatibilityScopes, std::set<std::string> compatibilityMCPServers)
{
    std::vector<const SettingsLayer*> ordered;
    for (const auto& layer : layers)
        ordered.push_back(&layer);
    std::stable_sort(ordered.begin(), ordered.end(), [](const SettingsLayer* a, const SettingsLayer* b) {
        return rawValue(a->scope) < rawValue(b->scope);
    });

    Settings settings;
    settings.diagnostics = std::move(diagnostics);
    settings.compatibilityScopes = std::move(compatibilityScopes);
    settings.compatibilityMCPServers = std::move(compatibilityMCPServers);
    for (const auto* layer : ordered)
        settings.raw = mergedSettingsValue(settings.raw, layer->value);

    readRules(settings);
    readDefaultMode(settings);
    settings.sandbox = SandboxConfig::resolve(layers, settings.diagnostics);
    if (auto directories = permissionsMember(settings.raw, "additionalDirectories"); directories && directories->asArray()) {
        for (const auto& element : *directories->asArray()) {
            if (const auto* text = element.asString())
                settings.additionalDirectories.push_back(*text);
        }
    }
    if (const JSONValue* env = settings.raw.find("env"); env && env->asObject()) {
        for (const auto& [name, value] : *env->asObject()) {
            if (const auto* text = value.asString())
                settings.env[name] = *text;
        }
    }
    if (const JSONValue* model = settings.raw.find("model"))
        if (const auto* text = model->asString())
            settings.model = *text;
    return settings;
}

Settings SettingsLoader::load(const std::filesystem::path& home, const std::filesystem::path& project,
    const std::optional<JSONValue>& cli, const std::optional<JSONValue>& managed)
{
    auto files = SettingsFiles::read(home, project, cli, managed);
    return Settings::merged(files.layers, std::move(files.diagnostics), std::move(files.compatibilityScopes),
        std::move(files.compatibilityMCPServers));
}

} // namespace zephra
