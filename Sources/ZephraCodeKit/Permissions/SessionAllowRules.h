#pragma once

#include "ZephraCodeKit/Permissions/PermissionRuleEntry.h"

#include <mutex>
#include <vector>

namespace zephra {

// The rules the user allowed for the running session, shared by the session
// engine (which adds) and the agent loops (which read before each decision).
class SessionAllowRules {
public:
    // Adds a rule unless an equal one is present.
    void allow(const PermissionRule& rule);
    // A snapshot, each as an allow entry, in the order added.
    std::vector<PermissionRuleEntry> entries() const;

private:
    mutable std::mutex m_lock;
    std::vector<PermissionRule> m_rules;
};

} // namespace zephra
