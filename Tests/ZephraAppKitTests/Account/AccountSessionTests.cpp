#include "AccountTestSupport.h"

#include "ZephraAppKit/Account/AccountSession.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <mutex>
#include <set>

namespace zephra {
namespace {

using testing::AccountSiteStandIn;

// A secret store whose every operation fails, as without a keyring.
class UnavailableSecretStore final : public SecretStore {
public:
    // Every operation throws a keychain error, so these tests show that a failing store does not
    // stop sign-in or sign-out.
    std::optional<std::string> read(std::string_view) const override { throw failure(); }
    void write(std::string_view, std::string_view) override { throw failure(); }
    void remove(std::string_view) override { throw failure(); }

private:
    static SecretStoreError failure() { return SecretStoreError::keychain(2, "No Secret Service answered"); }
};

class AccountSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<AccountSession> makeSession(std::shared_ptr<SecretStore> store = nullptr)
    {
        // A null store falls back to the fixture's shared in-memory store.
        return std::make_shared<AccountSession>(SupabaseAuthClient(testing::configOf(*site), http),
            store ? store : secrets, clock.clock(), [this] { ++ended; });
    }
    void signIn(AccountSession& session)
    {
        // Verifies with the code the site issued last, as a user would type it from the mail.
        session.requestCode("ana@example.com");
        session.verify("ana@example.com", site->lastCode());
    }
    // Each refresh is one request to the token path, so this is the number of refreshes sent.
    std::size_t refreshes() const { return site->requests("/auth/v1/token").size(); }

    std::unique_ptr<AccountSiteStandIn> site = testing::makeSite();
    // Ends before the site, so no kept-alive connection holds up its end.
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
    testing::ManualClock clock;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::atomic<int> ended = 0;
};

TEST_F(AccountSessionTest, CodeSignInStoresTheSessionWithISODatesAndItsSite)
{
    auto session = makeSession();
    signIn(*session);
    EXPECT_EQ(session->state(), AccountState::signedIn("ana@example.com"));
    EXPECT_EQ(session->userID(), "user-ana");
    auto stored = secrets->read(AccountSession::secretName);
    ASSERT_TRUE(stored);
    auto value = JSONValue::parse(*stored);
    // The stored JSON holds the tokens, an expiry in whole-second ISO 8601 and the site it belongs
    // to.
    EXPECT_EQ(value["accessToken"]->stringValue(), site->lastAccessToken());
    auto expires = value["expiresAt"]->stringValue();
    ASSERT_TRUE(expires);
    EXPECT_TRUE(parseISO8601(*expires, ISO8601Fraction::forbidden)) << *expires;
    EXPECT_EQ(value["site"]->stringValue(), site->baseURL());

    auto restored = makeSession();
    // A new session over the same store starts signed out until restore reads the stored copy.
    restored->restore();
    EXPECT_EQ(restored->state(), AccountState::signedIn("ana@example.com"));
    EXPECT_EQ(restored->accessToken(false), site->lastAccessToken());
}

TEST_F(AccountSessionTest, RefreshesOnlyWithinTheMargin)
{
    site->setAccessLifetime(3600);
    auto session = makeSession();
    signIn(*session);
    const std::string first = site->lastAccessToken();
    // 61 seconds left: the token is used as it is.
    clock.advance(3600 - 61);
    EXPECT_EQ(session->accessToken(false), first);
    EXPECT_EQ(refreshes(), 0u);
    // Less than 60 seconds left: refreshed first, and the new session is stored.
    clock.advance(1.5);
    std::string second = session->accessToken(false);
    EXPECT_NE(second, first);
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_EQ(AuthSession::fromStoredText(*secrets->read(AccountSession::secretName))->accessToken, second);
    // A forced refresh always asks, even with an hour left.
    EXPECT_NE(session->accessToken(true), second);
    EXPECT_EQ(refreshes(), 2u);
}

TEST_F(AccountSessionTest, ConcurrentCallersShareOneRefresh)
{
    auto session = makeSession();
    signIn(*session);
    clock.advance(7200); // expired
    site->holdRefreshes();
    std::mutex lock;
    std::multiset<std::string> tokens;
    {
        TaskScope callers;
        for (int i = 0; i < 3; ++i) {
            callers.spawn([&] {
                std::string token = session->accessToken(false);
                std::lock_guard guard(lock);
                tokens.insert(token);
            });
        }
        // Three requests: the code request, the verify and a single refresh, held at the site
        // while all three callers wait on it.
        ASSERT_TRUE(site->server().waitForRequests(3, 60)); // otp, verify, and the refresh
        site->releaseRefreshes();
        callers.wait();
    }
    EXPECT_EQ(refreshes(), 1u);
    ASSERT_EQ(tokens.size(), 3u);
    // Every caller got the token from that one refresh.
    EXPECT_EQ(tokens.count(site->lastAccessToken()), 3u);
}

TEST_F(AccountSessionTest, ARefusedRefreshSignsOutOnce)
{
    auto session = makeSession();
    signIn(*session);
    clock.advance(7200);
    site->expireRefreshTokens();
    // The site refuses the refresh, so the session signs out, deletes its stored copy and calls
    // the ended callback once.
    EXPECT_EQ(testing::accountErrorOf([&] { session->accessToken(false); }), AccountError::notSignedIn());
    EXPECT_EQ(session->state(), AccountState::signedOut());
    EXPECT_FALSE(secrets->read(AccountSession::secretName));
    EXPECT_EQ(ended.load(), 1);
    // Signed out now: nothing more is sent.
    EXPECT_EQ(testing::accountErrorOf([&] { session->accessToken(true); }), AccountError::notSignedIn());
    // Signed out, even a forced call fails before any request, so the count stays at 1.
    EXPECT_EQ(refreshes(), 1u);
}

TEST_F(AccountSessionTest, ANetworkFailureKeepsTheSession)
{
    testing::ScriptedReply cut;
    cut.dropAfterChunks = true;
    cut.contentType = "application/json";
    // The reply drops the connection after a partial JSON body, a network failure rather than a
    // refusal.
    cut.chunks = { "{" };
    auto session = makeSession();
    signIn(*session);
    clock.advance(7200);
    site->server().enqueue("/auth/v1/token", cut);
    auto error = testing::accountErrorOf([&] { session->accessToken(false); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->kind(), AccountError::Kind::notSignedIn);
    EXPECT_TRUE(session->state().isSignedIn());
    // The queued broken reply was used up, so this call refreshes against the normal site.
    std::string again = session->accessToken(false); // tried again
    EXPECT_EQ(again, site->lastAccessToken());
}

TEST_F(AccountSessionTest, SignOutWinsOverARefreshInFlight)
{
    auto session = makeSession();
    signIn(*session);
    clock.advance(7200);
    site->holdRefreshes();
    std::optional<AccountError> error;
    TaskScope caller;
    caller.spawn([&] { error = testing::accountErrorOf([&] { session->accessToken(false); }); });
    ASSERT_TRUE(site->server().waitForRequests(3, 60));
    // Signs out while the refresh is held; the refresh's answer, arriving later, must not sign the
    // session back in.
    session->signOut();
    site->releaseRefreshes();
    caller.wait();
    EXPECT_EQ(error, AccountError::notSignedIn());
    EXPECT_EQ(session->state(), AccountState::signedOut());
    EXPECT_FALSE(secrets->read(AccountSession::secretName));
    // Zero: an explicit sign-out does not count as the session ending.
    EXPECT_EQ(ended.load(), 0);
}

TEST_F(AccountSessionTest, SignOutRevokesAtTheService)
{
    auto session = makeSession();
    signIn(*session);
    std::string token = site->lastAccessToken();
    session->signOut();
    // The access token is revoked at the site, not just forgotten locally.
    EXPECT_FALSE(site->isLive(token));
    EXPECT_EQ(session->state(), AccountState::signedOut());
    EXPECT_FALSE(secrets->read(AccountSession::secretName));
    EXPECT_EQ(testing::accountErrorOf([&] { session->accessToken(false); }), AccountError::notSignedIn());
}

TEST_F(AccountSessionTest, RestoreTakesOnlyThisSitesReadableSession)
{
    AuthSession stored { "access-old", "refresh-old", clock.now().adding(-86400), "user-ana", "ana@example.com" };
    struct Case {
        std::optional<std::string> item;
        bool signedIn;
    } cases[] = {
        { std::nullopt, false },
        { "not json", false },
        { R"({"accessToken":"a"})", false },
        { stored.storedText(site->baseURL()), true },
        { stored.storedText("https://other.example/"), false }, // another site's tokens are never sent here
        { stored.storedText(), false },
    };
    for (const auto& c : cases) {
        if (c.item)
            secrets->write(*c.item, AccountSession::secretName);
        else
            secrets->remove(AccountSession::secretName);
        auto session = makeSession();
        session->restore();
        EXPECT_EQ(session->state().isSignedIn(), c.signedIn) << c.item.value_or("none");
    }
    // Restored a day after it expired: the first token asks for a refresh.
    secrets->write(stored.storedText(site->baseURL()), AccountSession::secretName);
    auto session = makeSession();
    session->restore();
    EXPECT_EQ(refreshes(), 0u);
    EXPECT_EQ(testing::accountErrorOf([&] { session->accessToken(false); }), AccountError::notSignedIn());
    // The one refresh is refused, so restoring a session the site does not know ends signed out.
    EXPECT_EQ(refreshes(), 1u); // the stand-in never issued "refresh-old"
}

TEST_F(AccountSessionTest, NoTokenBeforeRestore)
{
    auto first = makeSession();
    signIn(*first);
    auto later = makeSession();
    // The store already holds the first session's copy, but `later` never called restore, so it
    // has no token.
    EXPECT_EQ(testing::accountErrorOf([&] { later->accessToken(false); }), AccountError::notSignedIn());
}

TEST_F(AccountSessionTest, ANewerStoredCopyIsAdopted)
{
    auto one = makeSession();
    signIn(*one);
    auto two = makeSession();
    two->restore();
    clock.advance(7200);
    // Two hours on, `one` refreshes, rotating the refresh token and storing the new session.
    std::string refreshed = one->accessToken(false); // rotates the refresh token and stores it
    // The second holder still has the used refresh token; it takes the newer
    // copy from the store instead of sending a token the service refuses.
    clock.advance(-7200);
    // Back at the earlier time, a forced refresh by `two` uses the refresh token from the newer
    // stored copy; the site accepts it and issues yet another token.
    std::string adopted = two->accessToken(true);
    EXPECT_EQ(adopted, site->lastAccessToken());
    EXPECT_NE(site->lastAccessToken(), refreshed);
    EXPECT_TRUE(two->state().isSignedIn());
}

TEST_F(AccountSessionTest, WithoutAKeyringSignInLastsForTheProcessOnly)
{
    auto store = std::make_shared<UnavailableSecretStore>();
    auto session = makeSession(store);
    signIn(*session);
    EXPECT_TRUE(session->state().isSignedIn());
    // The token is held in memory only, since every write to the store failed.
    EXPECT_EQ(session->accessToken(false), site->lastAccessToken());
    auto later = makeSession(store);
    later->restore();
    EXPECT_EQ(later->state(), AccountState::signedOut());
    session->signOut(); // the failing deletion is not reported
    // The deletion from the store throws, yet sign-out still revokes the token at the site.
    EXPECT_FALSE(site->isLive(site->lastAccessToken()));
}

} // namespace
} // namespace zephra
