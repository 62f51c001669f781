#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace zephra {

class AccountSession;

// The account session of the moment, for code on any thread (token providers
// of engine threads, the crash and hang reporter), and the one callback told
// when the service ends a session. Readers get a retained copy and use it
// after the lock is released; callbacks run outside the lock.
class CurrentAccountSession {
public:
    std::shared_ptr<AccountSession> session() const;
    void setSession(std::shared_ptr<AccountSession> session);

    std::function<void()> onSessionEnded() const;
    void setOnSessionEnded(std::function<void()> callback);
    // Calls the current callback, if one is set.
    void sessionEnded() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<AccountSession> m_session;
    std::function<void()> m_onSessionEnded;
};

} // namespace zephra
