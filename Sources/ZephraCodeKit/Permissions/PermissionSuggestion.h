#pragma once

#include "ZephraCodeKit/Permissions/ToolCall.h"

#include <optional>
#include <string>

namespace zephra {

// The rule text an approval card offers for allowing a call always.
struct PermissionSuggestion {
    static std::optional<std::string> rule(const ToolCall& call);
};

} // namespace zephra
