#include "ZephraCodeKit/Settings/SettingsLayer.h"

#include <algorithm>

namespace zephra {

std::string_view toText(SettingsScope scope)
{
    switch (scope) {
    case SettingsScope::user:
        return "user";
    case SettingsScope::project:
        return "project";
    case SettingsScope::local:
        return "local";
    case SettingsScope::cli:
        return "cli";
    case SettingsScope::managed:
        return "managed";
    }
    return "user";
}

std::optional<SettingsScope> settingsScopeFromText(std::string_view text)
{
    for (auto scope : { SettingsScope::user, SettingsScope::project, SettingsScope::local, SettingsScope::cli,
             SettingsScope::managed }) {
        if (toText(scope) == text)
            return scope;
    }
    return std::nullopt;
}

} // namespace zephra

namespace zephra {

std::optional<SettingsScope> settingsScopeFromRawValue(int raw)
{
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<SettingsScope>(raw);
}

JSONValue mergedSettingsValue(const JSONValue& base, const JSONValue& overlay)
{
    const auto* baseObject = base.asObject();
    const auto* overlayObject = overlay.asObject();
    if (baseObject && overlayObject) {
        JSONObject result = *baseObject;
        for (const auto& [key, value] : *overlayObject) {
            if (const JSONValue* existing = baseObject->find(key))
                result.set(key, mergedSettingsValue(*existing, value));
            else
                result.set(key, value);
        }
        return JSONValue(std::move(result));
    }
    const auto* baseArray = base.asArray();
    const auto* overlayArray = overlay.asArray();
    if (baseArray && overlayArray) {
        JSONValue::Array result = *baseArray;
        for (const auto& element : *overlayArray) {
            if (std::find(baseArray->begin(), baseArray->end(), element) == baseArray->end())
                result.push_back(element);
        }
        return JSONValue(std::move(result));
    }
    return overlay;
}

} // namespace zephra
