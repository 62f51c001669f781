/*
 * Keeps a mutex-guarded record of loaded tool names, least recently loaded first, plus the set the
 * latest request offered; seeding appends unknown names, loading moves names to the end, and both
 * getters return copies taken under the lock.
 */
#include "ZephraCodeKit/Agent/DeferredTools.h"

#include <algorithm>

namespace zephra {

void DeferredTools::seed(const std::vector<std::string>& names)
{
    std::lock_guard lock(m_mutex);
    for (const auto& name : names) {
        // A linear search per name, so seeding keeps the first place a duplicate appears.
        if (std::find(m_order.begin(), m_order.end(), name) == m_order.end())
            m_order.push_back(name);
    }
}

void DeferredTools::load(const std::vector<std::string>& names)
{
    std::lock_guard lock(m_mutex);
    for (const auto& name : names) {
        // An offered name is skipped even if it is absent from the order, so it is not added
        // either.
        if (m_offered.contains(name))
            continue;
        // Erasing first means a name already present moves to the end, while a new name is simply
        // appended.
        std::erase(m_order, name);
        m_order.push_back(name);
    }
}

std::vector<std::string> DeferredTools::loadedOrder() const
{
    std::lock_guard lock(m_mutex);
    return m_order;
}

std::set<std::string> DeferredTools::offered() const
{
    std::lock_guard lock(m_mutex);
    return m_offered;
}

} // namespace zephra
