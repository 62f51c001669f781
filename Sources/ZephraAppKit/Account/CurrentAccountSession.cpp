/*
 * Holds the current account session and the session-ended callback behind one mutex for use from
 * any thread. Getters return copies, so callers use them after the lock is released.
 */
#include "ZephraAppKit/Account/CurrentAccountSession.h"

#include <utility>

namespace zephra {

std::shared_ptr<AccountSession> CurrentAccountSession::session() const
{
    std::lock_guard guard(m_lock);
    return m_session;
}

void CurrentAccountSession::setSession(std::shared_ptr<AccountSession> session)
{
    // Declared before the guard, so the old session ends after the unlock.
    std::shared_ptr<AccountSession> previous;
    std::lock_guard guard(m_lock);
    previous = std::exchange(m_session, std::move(session));
}

std::function<void()> CurrentAccountSession::onSessionEnded() const
{
    std::lock_guard guard(m_lock);
    return m_onSessionEnded;
}

void CurrentAccountSession::setOnSessionEnded(std::function<void()> callback)
{
    std::lock_guard guard(m_lock);
    m_onSessionEnded = std::move(callback);
}

void CurrentAccountSession::sessionEnded() const
{
    // The callback is copied under the lock and called after it is released, so it may itself call
    // `setOnSessionEnded` or `setSession` without deadlocking.
    if (auto callback = onSessionEnded())
        callback();
}

} // namespace zephra
