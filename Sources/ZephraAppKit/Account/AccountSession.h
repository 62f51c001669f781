#pragma once

#include "ZephraAppKit/Account/AuthSession.h"
#include "ZephraAppKit/Account/SupabaseAuthClient.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace zephra {

class SecretStore;

struct AccountState {
    struct SignedIn {
        std::string email;
        bool operator==(const SignedIn&) const = default;
    };
    struct SignedOut {
        bool operator==(const SignedOut&) const = default;
    };
    std::variant<SignedOut, SignedIn> value;

    static AccountState signedOut() { return { SignedOut {} }; }
    static AccountState signedIn(std::string email) { return { SignedIn { std::move(email) } }; }
    bool isSignedIn() const { return std::holds_alternative<SignedIn>(value); }
    // The signed-in address; absent when signed out.
    std::optional<std::string> email() const;
    bool operator==(const AccountState&) const = default;
};

// The one owner of the signed-in account of one configuration: the session
// in memory and in the secret store ("zephra-session"), its access token and
// the refresh of it. Any thread may call it at once; at most one refresh is in
// flight, and a sign-out always wins over a refresh started before it.
// Blocking calls run their request without holding the lock.
class AccountSession {
public:
    static constexpr std::string_view secretName = "zephra-session";
    // Tokens closer than this to their expiry are refreshed first.
    static constexpr double refreshMargin = 60;

    AccountSession(SupabaseAuthClient auth, std::shared_ptr<SecretStore> secrets, Clock now = defaultClock(),
        std::function<void()> onSessionEnded = {});
    ~AccountSession();
    AccountSession(const AccountSession&) = delete;
    AccountSession& operator=(const AccountSession&) = delete;

    AccountState state() const;
    std::optional<std::string> userID() const;
    const SupabaseAuthClient& auth() const { return m_auth; }

    // Loads the stored session of this configuration's authentication
    // service; one of another service counts as none.
    void restore();
    void requestCode(std::string_view email, std::stop_token token = {});
    void verify(std::string_view email, std::string_view code, std::stop_token token = {});
    void verifyTokenHash(std::string_view tokenHash, std::string_view type, std::stop_token token = {});
    // Clears the session, then revokes it at the service (outcome ignored).
    void signOut(std::stop_token token = {});
    // A valid access token; throws AccountError (notSignedIn when there is no
    // session or the service refused the refresh).
    std::string accessToken(bool forceRefresh, std::stop_token token = {});

private:
    struct Refresh {
        bool done = false;
        std::optional<AuthSession> result;
        std::exception_ptr error;
    };

    std::optional<AuthSession> storedSession() const;
    void set(const AuthSession& session, bool persist);
    // Writes the session to the secret store unless it was cleared or
    // replaced meanwhile.
    void store(const AuthSession& session);
    void clear();
    AuthSession refreshed(const AuthSession& current, std::stop_token token);
    bool isFresh(const AuthSession& session) const;
    std::string site() const;
    // Orders every write and deletion of the stored item in the process, so
    // a refresh that lost to a sign-out never writes after the deletion, and
    // the sign-out of an old site never deletes the new site's session.
    static std::mutex& storeLock();

    SupabaseAuthClient m_auth;
    std::shared_ptr<SecretStore> m_secrets;
    Clock m_now;
    std::function<void()> m_onSessionEnded;

    mutable std::mutex m_lock;
    std::condition_variable_any m_refreshEnded;
    AccountState m_state = AccountState::signedOut();
    std::optional<AuthSession> m_session;
    std::shared_ptr<Refresh> m_refreshing;
    unsigned long m_signOuts = 0;
    std::stop_source m_stop; // ends a refresh in flight when the session goes
};

} // namespace zephra
