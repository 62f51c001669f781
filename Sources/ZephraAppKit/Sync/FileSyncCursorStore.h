#pragma once

#include "ZephraAppKit/Sync/SyncCursorStore.h"

#include <filesystem>

namespace zephra {

// The cursors of one account in one JSON file ("sync-cursors-<account>.json"),
// read once when made and rewritten atomically when a cursor changes. An
// unreadable file counts as empty; failures to write are ignored (the cursor
// stays in memory).
class FileSyncCursorStore final : public SyncCursorStore {
public:
    explicit FileSyncCursorStore(std::filesystem::path path);

    std::optional<SessionCursor> load(const std::string& id) const override;
    void save(const SessionCursor& cursor, const std::string& id) override;

private:
    mutable std::mutex m_lock;
    const std::filesystem::path m_path;
    std::map<std::string, SessionCursor> m_cursors;
};

} // namespace zephra
