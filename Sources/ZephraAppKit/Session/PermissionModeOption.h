#pragma once

#include "ZephraCodeKit/Permissions/PermissionMode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One entry of the composer's permission-mode menu and chip. `symbol` names
// an icon of the icon table.
struct PermissionModeOption {
    PermissionMode mode = PermissionMode::defaultMode;
    std::string title;
    std::string subtitle;
    std::string symbol;
    std::string key; // one character: typed while the menu is open, it picks the entry

    // The five entries the menu offers, in order; "dontAsk" is never offered.
    static const std::vector<PermissionModeOption>& menu();
    // The entry describing a mode; for "dontAsk", an entry kept outside the
    // menu so the chip can still show it.
    static const PermissionModeOption& option(PermissionMode mode);
    // The menu entry with that key, compared as a whole character.
    static std::optional<PermissionModeOption> option(std::string_view key);

    bool operator==(const PermissionModeOption&) const = default;
};

} // namespace zephra
