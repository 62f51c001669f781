#pragma once

#include "ZephraAppKit/Sidebar/SidebarRow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace zephra {

// The session rows of the sidebar's last lists, by block and session id. A
// search keystroke shows a subset of rows it has mostly made before, so a row
// is made again only when what it shows changed (a rename, a mark); the rest
// are shared with the list model, which then compares them by pointer. Rows
// no list has used lately are dropped once they outnumber the widest list by
// far. GUI thread.
class SidebarRowCache {
public:
    // The block whose rows `row` looks up next (its key, with "|archived"
    // for the block's archived list).
    void enter(const std::string& block);
    // The kept row of session `id` in the entered block when `holds` finds it
    // still right, otherwise the row `make` returns, kept from now on.
    template<typename Holds, typename Make>
    SidebarRows::Shared row(const std::string& id, Holds holds, Make make);

    // Ends one list.
    void finish();
    std::size_t size() const { return m_size; }

private:
    struct Kept {
        SidebarRows::Shared row;
        std::uint64_t list = 0;
    };
    using Block = std::unordered_map<std::string, Kept>;

    std::unordered_map<std::string, Block> m_blocks;
    Block* m_block = nullptr;
    std::uint64_t m_list = 0;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
    std::size_t m_widest = 0;
};

template<typename Holds, typename Make>
SidebarRows::Shared SidebarRowCache::row(const std::string& id, Holds holds, Make make)
{
    ++m_used;
    auto found = m_block->find(id);
    if (found == m_block->end()) {
        found = m_block->emplace(id, Kept {}).first;
        ++m_size;
    } else if (holds(*found->second.row)) {
        found->second.list = m_list;
        return found->second.row;
    }
    found->second = Kept { std::make_shared<const SidebarRow>(make()), m_list };
    return found->second.row;
}

} // namespace zephra
