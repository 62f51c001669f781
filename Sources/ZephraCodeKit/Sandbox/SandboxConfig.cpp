#include "ZephraCodeKit/Sandbox/SandboxConfig.h"

#include <algorithm>
#include <optional>

namespace zephra {

namespace {

std::string scopeName(SettingsScope scope)
{
    return std::string(toText(scope));
}

// The English note for a field of the wrong type.
std::string note(SandboxSection::Key key, SettingsScope scope)
{
    std::string expectation;
    switch (key) {
    case SandboxSection::Key::enabled:
        expectation = "true or false";
        break;
    case SandboxSection::Key::network:
        expectation = "\"allow\" or \"deny\"";
        break;
    case SandboxSection::Key::allowWrite:
    case SandboxSection::Key::denyRead:
    case SandboxSection::Key::denyWrite:
        expectation = "a list";
        break;
    }
    return "sandbox." + std::string(toText(key)) + " in " + scopeName(scope) + " settings must be " + expectation;
}

std::optional<std::vector<std::string>> readList(const JSONObject& object, SandboxSection::Key key,
    std::vector<std::pair<SandboxSection::Key, SandboxSection::Problem>>& problems)
{
    const JSONValue* value = object.find(toText(key));
    if (!value)
        return std::nullopt;
    const auto* array = value->asArray();
    if (!array) {
        problems.emplace_back(key, SandboxSection::Problem::wrongType);
        return std::nullopt;
    }
    std::vector<std::string> result;
    bool otherEntries = false;
    for (const auto& element : *array) {
        if (const auto* text = element.asString())
            result.push_back(*text);
        else
            otherEntries = true;
    }
    if (otherEntries)
        problems.emplace_back(key, SandboxSection::Problem::nonStringEntries);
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

std::string_view toText(SandboxSection::Key key)
{
    switch (key) {
    case SandboxSection::Key::enabled:
        return "enabled";
    case SandboxSection::Key::network:
        return "network";
    case SandboxSection::Key::allowWrite:
        return "allowWrite";
    case SandboxSection::Key::denyRead:
        return "denyRead";
    case SandboxSection::Key::denyWrite:
        return "denyWrite";
    }
    return {};
}

SandboxSection SandboxSection::decode(const JSONObject& object)
{
    SandboxSection section;
    if (const JSONValue* enabled = object.find("enabled")) {
        section.enabled = enabled->boolValue();
        if (!section.enabled)
            section.problems.emplace_back(Key::enabled, Problem::wrongType);
    }
    if (const JSONValue* network = object.find("network")) {
        const auto* text = network->asString();
        if (text && *text == "allow")
            section.allowNetwork = true;
        else if (text && *text == "deny")
            section.allowNetwork = false;
        else
            section.problems.emplace_back(Key::network, Problem::wrongType);
    }
    section.allowWrite = readList(object, Key::allowWrite, section.problems);
    section.denyRead = readList(object, Key::denyRead, section.problems);
    section.denyWrite = readList(object, Key::denyWrite, section.problems);
    return section;
}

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
        auto value = layer.value["sandbox"];
        const JSONObject* object = value ? value->asObject() : nullptr;
        if (!object)
            continue;
        SandboxSection section = SandboxSection::decode(*object);
        bool tightenOnly = layer.scope == SettingsScope::project || layer.scope == SettingsScope::local;
        auto noteWrongType = [&](SandboxSection::Key key) {
            for (const auto& [problemKey, problem] : section.problems) {
                if (problemKey == key && problem == SandboxSection::Problem::wrongType)
                    notes.push_back(note(key, layer.scope));
            }
        };
        if (tightenOnly) {
            if (section.allowNetwork == false)
                config.allowNetwork = false;
        } else {
            if (section.enabled)
                config.enabled = *section.enabled;
            noteWrongType(SandboxSection::Key::enabled);
            if (section.allowNetwork)
                config.allowNetwork = *section.allowNetwork;
            noteWrongType(SandboxSection::Key::network);
            add(config.allowWrite, section.allowWrite);
            noteWrongType(SandboxSection::Key::allowWrite);
        }
        add(config.denyRead, section.denyRead);
        noteWrongType(SandboxSection::Key::denyRead);
        add(config.denyWrite, section.denyWrite);
        noteWrongType(SandboxSection::Key::denyWrite);
    }
    return config;
}

} // namespace zephra
