#include "ZephraCodeKit/Sandbox/SandboxConfig.h"

#include <algorithm>
#include <optional>

namespace zephra {

namespace {

std::string scopeName(SettingsScope scope)
{
    return std::string(toText(scope));
}

std::optional<std::vector<std::string>> strings(const JSONValue& section, std::string_view key, SettingsScope scope,
    std::vector<std::string>& notes)
{
    const JSONValue* value = section.find(key);
    if (!value)
        return std::nullopt;
    const auto* array = value->asArray();
    if (!array) {
        notes.push_back("sandbox." + std::string(key) + " in " + scopeName(scope) + " settings must be a list");
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (const auto& element : *array) {
        if (const auto* text = element.asString())
            result.push_back(*text);
    }
    return result;
}

// Entries already present before this layer are not repeated.
void add(std::vector<std::string>& list, const std::optional<std::vector<std::string>>& entries)
{
    if (!entries)
        return;
    std::size_t before = list.size();
    for (const auto& entry : *entries) {
        if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(before), entry)
            == list.begin() + static_cast<std::ptrdiff_t>(before))
            list.push_back(entry);
    }
}

} // namespace

SandboxConfig SandboxConfig::resolve(const std::vector<SettingsLayer>& layers, std::vector<std::string>& notes)
{
    std::vector<std::size_t> order(layers.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return layers[a].scope < layers[b].scope; });

    SandboxConfig config;
    for (std::size_t index : order) {
        const auto& layer = layers[index];
        auto section = layer.value["sandbox"];
        if (!section || !section->asObject())
            continue;
        bool tightenOnly = layer.scope == SettingsScope::project || layer.scope == SettingsScope::local;
        if (tightenOnly) {
            if (auto network = (*section)["network"]; network && network->asString() && *network->asString() == "deny")
                config.allowNetwork = false;
        } else {
            if (const JSONValue* enabled = section->find("enabled")) {
                if (auto flag = enabled->boolValue())
                    config.enabled = *flag;
                else
                    notes.push_back("sandbox.enabled in " + scopeName(layer.scope) + " settings must be true or false");
            }
            if (const JSONValue* network = section->find("network")) {
                const auto* text = network->asString();
                if (text && *text == "allow")
                    config.allowNetwork = true;
                else if (text && *text == "deny")
                    config.allowNetwork = false;
                else
                    notes.push_back("sandbox.network in " + scopeName(layer.scope)
                        + " settings must be \"allow\" or \"deny\"");
            }
            add(config.allowWrite, strings(*section, "allowWrite", layer.scope, notes));
        }
        add(config.denyRead, strings(*section, "denyRead", layer.scope, notes));
        add(config.denyWrite, strings(*section, "denyWrite", layer.scope, notes));
    }
    return config;
}

} // namespace zephra
