#pragma once

#include "ZephraCodeKit/Tooling/WorktreeInfo.h"

#include <mutex>
#include <optional>

namespace zephra {

// The session's current git worktree, shared by every copy of its tool context.
class WorkspaceState {
public:
    std::optional<WorktreeInfo> worktree() const
    {
        std::lock_guard lock(m_mutex);
        return m_worktree;
    }
    void enter(WorktreeInfo info)
    {
        std::lock_guard lock(m_mutex);
        m_worktree = std::move(info);
    }
    void leave()
    {
        std::lock_guard lock(m_mutex);
        m_worktree.reset();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<WorktreeInfo> m_worktree;
};

} // namespace zephra
