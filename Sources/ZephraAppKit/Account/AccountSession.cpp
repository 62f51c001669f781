/*
 * Keeps one account's session consistent between memory, the secret store and the authentication
 * service. Readers copy the session under m_lock, and writers to the store also take the
 * process-wide storeLock, so writes and deletions happen in one order. accessToken returns a fresh
 * token or adopts a newer stored session. Otherwise it calls refreshed, where one caller sends the
 * refresh and the others wait on m_refreshEnded for its result. The m_signOuts counter lets a
 * refresh see that a sign-out happened meanwhile and discard its result.
 */
#include "ZephraAppKit/Account/AccountSession.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/Cancellation.h"

namespace zephra {

std::optional<std::string> AccountState::email() const
{
    if (auto* signedIn = std::get_if<SignedIn>(&value))
        return signedIn->email;
    return std::nullopt;
}

AccountSession::AccountSession(SupabaseAuthClient auth, std::shared_ptr<SecretStore> secrets, Clock now,
    std::function<void()> onSessionEnded)
    : m_auth(std::move(auth))
    , m_secrets(std::move(secrets))
    , m_now(now ? std::move(now) : defaultClock())
    , m_onSessionEnded(std::move(onSessionEnded))
{
}

// Ends a refresh in flight, because refreshed gives the request m_stop's token and not the
// caller's.
AccountSession::~AccountSession() { m_stop.request_stop(); }

AccountState AccountSession::state() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

std::optional<std::string> AccountSession::userID() const
{
    std::lock_guard guard(m_lock);
    return m_session ? std::optional(m_session->userID) : std::nullopt;
}

std::mutex& AccountSession::storeLock()
{
    // A function-local static, so the lock is shared by every AccountSession in the process and is
    // not per instance.
    static std::mutex lock;
    return lock;
}

std::string AccountSession::site() const { return m_auth.config().supabaseURL.text(); }

bool AccountSession::isFresh(const AuthSession& session) const
{
    // Fresh only while expiresAt is more than refreshMargin (60) seconds after now: with 61
    // seconds left the token is used, with 60 or fewer it is refreshed.
    return session.expiresAt.secondsSince(m_now()) > refreshMargin;
}

std::optional<AuthSession> AccountSession::storedSession() const
{
    std::optional<std::string> text;
    // A failing store read counts as no stored session, not as an error.
    try {
        text = m_secrets ? m_secrets->read(secretName) : std::nullopt;
    } catch (const SecretStoreError&) {
        return std::nullopt;
    }
    // A session of another authentication service is not ours to send.
    if (!text || AuthSession::storedSite(*text) != site())
        return std::nullopt;
    return AuthSession::fromStoredText(*text);
}

void AccountSession::set(const AuthSession& session, bool persist)
{
    {
        std::lock_guard guard(m_lock);
        m_session = session;
        m_state = AccountState::signedIn(session.email);
    }
    // Memory is updated first, so store's check finds this very session and writes it.
    if (persist)
        store(session);
}

void AccountSession::store(const AuthSession& session)
{
    if (!m_secrets)
        return;
    // storeLock is taken before m_lock and the session is rechecked under both. A clear that reset
    // memory earlier makes this return, and a later clear waits for the write to finish before it
    // deletes.
    std::lock_guard store(storeLock());
    {
        std::lock_guard guard(m_lock);
        if (!m_session || m_session->refreshToken != session.refreshToken)
            return; // cleared or replaced meanwhile
    }
    try {
        m_secrets->write(session.storedText(site()), secretName);
    } catch (const SecretStoreError&) {
        // Memory keeps the session.
    }
}

void AccountSession::clear()
{
    {
        std::lock_guard guard(m_lock);
        // A changed count tells any refresh started before this point that its result must be
        // dropped.
        ++m_signOuts;
        m_session.reset();
        m_state = AccountState::signedOut();
    }
    if (!m_secrets)
        return;
    std::lock_guard store(storeLock());
    try {
        auto stored = m_secrets->read(secretName);
        // Deletes when the item is absent, has no readable site or belongs to this site; only an
        // item of a different readable site is kept.
        if (stored && AuthSession::storedSite(*stored) && AuthSession::storedSite(*stored) != site())
            return; // another site's session, signed in since
        m_secrets->remove(secretName);
    } catch (const SecretStoreError&) {
    }
}

void AccountSession::restore()
{
    auto stored = storedSession();
    if (!stored)
        return;
    // There is no freshness check here: an expired stored session is loaded, and the first
    // accessToken call refreshes it.
    std::lock_guard guard(m_lock);
    m_session = *stored;
    m_state = AccountState::signedIn(stored->email);
}

void AccountSession::requestCode(std::string_view email, std::stop_token token) { m_auth.requestCode(email, token); }

void AccountSession::verify(std::string_view email, std::string_view code, std::stop_token token)
{
    set(m_auth.verify(email, code, token), true);
}

void AccountSession::verifyTokenHash(std::string_view tokenHash, std::string_view type, std::stop_token token)
{
    set(m_auth.verifyTokenHash(tokenHash, type, token), true);
}

void AccountSession::signOut(std::stop_token token)
{
    // The token is copied before clear so the service can still be asked to revoke it. Because
    // memory and store are cleared first, a slow or failing revocation never leaves the session in
    // place.
    std::optional<std::string> accessToken;
    {
        std::lock_guard guard(m_lock);
        if (m_session)
            accessToken = m_session->accessToken;
    }
    clear();
    if (accessToken)
        m_auth.signOut(*accessToken, token);
}

std::string AccountSession::accessToken(bool forceRefresh, std::stop_token token)
{
    AuthSession current;
    {
        std::lock_guard guard(m_lock);
        if (!m_session)
            throw AccountError::notSignedIn();
        current = *m_session;
    }
    if (!forceRefresh && isFresh(current))
        return current.accessToken;
    // Another process (or an earlier run) may have refreshed meanwhile.
    if (auto stored = storedSession(); stored && stored->refreshToken != current.refreshToken) {
        {
            std::lock_guard guard(m_lock);
            // Checked again, because a sign-out may have cleared memory while the store was being
            // read.
            if (!m_session)
                throw AccountError::notSignedIn();
            m_session = *stored;
            m_state = AccountState::signedIn(stored->email);
        }
        // Example: memory holds refresh token A and the store holds B written elsewhere. B
        // replaces A, and B's access token is returned if fresh, otherwise B is what gets
        // refreshed.
        current = *stored;
        if (!forceRefresh && isFresh(current))
            return current.accessToken;
    }
    return refreshed(current, token).accessToken;
}

AuthSession AccountSession::refreshed(const AuthSession& current, std::stop_token token)
{
    std::unique_lock lock(m_lock);
    // Snapshot of the sign-out count; if it differs when the refresh ends, a sign-out happened
    // during it.
    const unsigned long marker = m_signOuts;
    if (!m_session)
        throw AccountError::notSignedIn();
    // Refreshed since this caller looked: its refresh token is spent, and
    // sending it would only get the session refused.
    if (m_session->refreshToken != current.refreshToken)
        return *m_session;
    if (auto flight = m_refreshing) {
        // The waiter's own stop token ends only its wait; the shared refresh keeps running for the
        // others.
        if (!m_refreshEnded.wait(lock, token, [&] { return flight->done; }))
            throw CancellationError();
        if (flight->error)
            std::rethrow_exception(flight->error);
        // Even a successful shared result is refused once a sign-out followed the snapshot.
        if (m_signOuts != marker)
            throw AccountError::notSignedIn();
        return *flight->result;
    }
    auto flight = std::make_shared<Refresh>();
    m_refreshing = flight;
    // Unlocked for the network request, so state(), userID() and sign-outs are not held up by it.
    lock.unlock();

    // The refresh belongs to the account, not to this caller: a caller that
    // gives up does not end it for the others.
    std::optional<AuthSession> result;
    std::exception_ptr error;
    try {
        result = m_auth.refresh(current.refreshToken, m_stop.get_token());
    } catch (...) {
        error = std::current_exception();
    }

    lock.lock();
    flight->done = true;
    flight->result = result;
    flight->error = error;
    m_refreshing.reset();
    const bool overtaken = m_signOuts != marker;
    // In the same step as the flight ends, so no caller can find neither the
    // flight nor the new session and send the spent refresh token again.
    if (result && !overtaken) {
        m_session = *result;
        m_state = AccountState::signedIn(result->email);
    }
    lock.unlock();
    // Notified after unlocking, so woken waiters find the flight marked done and can take the lock
    // at once.
    m_refreshEnded.notify_all();

    if (result) {
        if (overtaken)
            throw AccountError::notSignedIn();
        // store compares refresh tokens again, so a result superseded meanwhile is not written.
        store(*result);
        return *result;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AccountError& failure) {
        // Any other failure, such as network, server, cancellation or a non-account exception, is
        // rethrown as is and the session is kept for a later try.
        if (failure.kind() != AccountError::Kind::sessionExpired)
            throw;
    }
    // Only a sessionExpired refusal ends the session here, and the callback fires only when no
    // sign-out already cleared it.
    if (!overtaken) {
        clear();
        if (m_onSessionEnded)
            m_onSessionEnded();
    }
    throw AccountError::notSignedIn();
}

} // namespace zephra
