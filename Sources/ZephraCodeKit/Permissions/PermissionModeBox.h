#pragma once

#include "ZephraCodeKit/Permissions/PermissionMode.h"

#include <mutex>

namespace zephra {

// The current mode of one session, shared by the session engine, its agent
// loops and the host; a change reaches the next tool call of a running turn.
class PermissionModeBox {
public:
    explicit PermissionModeBox(PermissionMode initial)
        : m_current(initial)
    {
    }

    PermissionMode mode() const
    {
        std::lock_guard lock(m_lock);
        return m_current;
    }
    void setMode(PermissionMode mode)
    {
        std::lock_guard lock(m_lock);
        m_current = mode;
    }

private:
    mutable std::mutex m_lock;
    PermissionMode m_current;
};

} // namespace zephra
