#pragma once

#include "ZephraSync/SessionCursor.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zephra {

// Chain id to publisher cursor, so a chain goes on where it stopped. Safe
// from any thread.
class SyncCursorStore {
public:
    virtual ~SyncCursorStore() = default;
    virtual std::optional<SessionCursor> load(const std::string& id) const = 0;
    virtual void save(const SessionCursor& cursor, const std::string& id) = 0;
};

class MemorySyncCursorStore final : public SyncCursorStore {
public:
    std::optional<SessionCursor> load(const std::string& id) const override;
    void save(const SessionCursor& cursor, const std::string& id) override;

private:
    mutable std::mutex m_lock;
    std::map<std::string, SessionCursor> m_cursors;
};

} // namespace zephra
