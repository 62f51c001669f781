#include "ZephraCodeKit/Settings/SettingsLayer.h"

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
