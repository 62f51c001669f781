#include "ZephraCodeKit/Permissions/SessionAllowRules.h"

#include <algorithm>

namespace zephra {

void SessionAllowRules::allow(const PermissionRule& rule)
{
    std::lock_guard lock(m_lock);
    if (std::find(m_rules.begin(), m_rules.end(), rule) == m_rules.end())
        m_rules.push_back(rule);
}

std::vector<PermissionRuleEntry> SessionAllowRules::entries() const
{
    std::lock_guard lock(m_lock);
    std::vector<PermissionRuleEntry> result;
    result.reserve(m_rules.size());
    for (const auto& rule : m_rules)
        result.push_back({ PermissionBehavior::allow, rule });
    return result;
}

} // namespace zephra
