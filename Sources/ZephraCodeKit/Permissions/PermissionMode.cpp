#include "ZephraCodeKit/Permissions/PermissionMode.h"

namespace zephra {

std::string_view toText(PermissionMode mode)
{
    switch (mode) {
    case PermissionMode::defaultMode:
        return "default";
    case PermissionMode::acceptEdits:
        return "acceptEdits";
    case PermissionMode::plan:
        return "plan";
    case PermissionMode::dontAsk:
        return "dontAsk";
    case PermissionMode::bypassPermissions:
        return "bypassPermissions";
    case PermissionMode::autoMode:
        return "auto";
    }
    return "default";
}

std::optional<PermissionMode> permissionModeFromText(std::string_view text)
{
    for (auto mode : allPermissionModes) {
        if (toText(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace zephra
