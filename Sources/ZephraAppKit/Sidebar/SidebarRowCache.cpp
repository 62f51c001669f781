#include "ZephraAppKit/Sidebar/SidebarRowCache.h"

#include <algorithm>

namespace zephra {

void SidebarRowCache::enter(const std::string& block)
{
    auto found = m_blocks.find(block);
    m_block = &(found != m_blocks.end() ? found->second : m_blocks[block]);
}

void SidebarRowCache::finish()
{
    m_widest = std::max(m_widest, m_used);
    // Sessions deleted, moved or in renamed projects leave rows behind; they
    // go in one sweep once they are many, which spreads its cost over the
    // lists that left them.
    if (m_size > 2 * m_widest + 256) {
        m_size = 0;
        for (auto block = m_blocks.begin(); block != m_blocks.end();) {
            std::erase_if(block->second, [this](const auto& entry) { return entry.second.list != m_list; });
            m_size += block->second.size();
            block = block->second.empty() ? m_blocks.erase(block) : std::next(block);
        }
    }
    m_block = nullptr;
    ++m_list;
    m_used = 0;
}

} // namespace zephra
