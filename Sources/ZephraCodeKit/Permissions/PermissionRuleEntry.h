#pragma once

#include "ZephraCodeKit/Permissions/PermissionBehavior.h"
#include "ZephraCodeKit/Permissions/PermissionRule.h"

namespace zephra {

struct PermissionRuleEntry {
    PermissionBehavior behavior;
    PermissionRule rule;

    bool operator==(const PermissionRuleEntry&) const = default;
};

} // namespace zephra
