/*
 * Holds each id's last saved cursor in memory only, behind one mutex, so loads and saves from
 * different threads never overlap.
 */
#include "ZephraAppKit/Sync/SyncCursorStore.h"

namespace zephra {

std::optional<SessionCursor> MemorySyncCursorStore::load(const std::string& id) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_cursors.find(id);
    return found == m_cursors.end() ? std::nullopt : std::optional(found->second);
}

void MemorySyncCursorStore::save(const SessionCursor& cursor, const std::string& id)
{
    std::lock_guard lock(m_lock);
    m_cursors[id] = cursor;
}

} // namespace zephra
