#include "AccountTestSupport.h"

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScopedEnvironmentVariable.h"
#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Account/AccountSession.h"
#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Base64.h"

#include <filesystem>

namespace zephra {
namespace {

using testing::AccountSiteStandIn;
using Step = AccountViewModel::Step;

// Runs an operation of the model and turns the event loop until it is done.
template<typename Operation>
void finish(Operation operation)
{
    // The model's completion callback sets this flag, and it is read only on the test thread while
    // waitUntil polls.
    bool finished = false;
    operation([&finished] { finished = true; });
    // An ASSERT inside a helper returns only from the helper. A timed-out operation therefore
    // marks the test failed, but the calling test goes on running.
    ASSERT_TRUE(testing::waitUntil([&] { return finished; }, std::chrono::seconds(120)));
}

class AccountViewModelTest : public ::testing::Test {
protected:
    // Every model uses the same defaults, secrets and HTTP client, so a model made later restores
    // the earlier one's saved state. The browser test steers the system browser agent through the
    // BROWSER variable.
    std::unique_ptr<AccountViewModel> makeModel()
    {
        return std::make_unique<AccountViewModel>(defaults, secrets, http,
            std::make_shared<SystemBrowserUserAgent>());
    }
    void signInByCode(AccountViewModel& model, const std::string& typed = "ana@example.com")
    {
        finish([&](auto done) { model.connect(site->baseURL(), done); });
        finish([&](auto done) { model.sendCode(typed, done); });
        finish([&](auto done) { model.verify(site->lastCode(), done); });
    }
    // Returns an empty string when the model has no provider at all. `force` is passed through as
    // the provider's first argument, and any error the provider throws reaches the caller, which
    // several tests expect.
    std::string tokenOf(AccountViewModel& model, bool force = false)
    {
        auto provider = model.accessTokenProvider();
        return provider ? (*provider)(force, {}) : "";
    }

    std::unique_ptr<AccountSiteStandIn> site = testing::makeSite();
    // Ends before the site, so no kept-alive connection holds up its end.
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
    // Both stores are in memory and live as long as the fixture, which is what lets later models
    // in one test see the earlier model's saved state.
    std::shared_ptr<PreferencesStore> defaults = PreferencesStore::inMemory();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
};

// The cases show the rules. Surrounding whitespace is trimmed, a bare host gets https, localhost
// and a loopback IP get http, an explicit scheme and path are kept, and blank or scheme-only text
// yields no site.
TEST(AccountViewModelSites, TypedSitesNormalise)
{
    struct Case {
        const char* typed;
        std::optional<std::string> site;
    } cases[] = {
        { "  zephra.app \n", "https://zephra.app" },
        { "localhost:3000", "http://localhost:3000" },
        { "127.0.0.1", "http://127.0.0.1" },
        { "http://example.com/x", "http://example.com/x" },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "https://", std::nullopt },
    };
    for (const auto& c : cases) {
        auto url = AccountViewModel::normalizedSite(c.typed);
        // A missing URL is turned into nullopt so both outcomes compare as optional strings. The
        // typed text is streamed so that a failure names its case.
        EXPECT_EQ(url ? std::optional(url->text()) : std::nullopt, c.site) << c.typed;
    }
    // The plans page drops the path, query and fragment of the normalised site and puts /comprar
    // in their place. A local host keeps http and its port, and empty input gives no URL.
    EXPECT_EQ(AccountViewModel::plansURL("https://zephra.app/conta?x=1#y")->text(), "https://zephra.app/comprar");
    EXPECT_EQ(AccountViewModel::plansURL("localhost:8080/a")->text(), "http://localhost:8080/comprar");
    EXPECT_FALSE(AccountViewModel::plansURL(""));
}

TEST_F(AccountViewModelTest, SignsInByEmailCodeAndRestores)
{
    auto model = makeModel();
    finish([&](auto done) { model->restore(done); });
    // With nothing stored, restoring asks for a site first.
    EXPECT_EQ(model->step(), (Step { Step::Kind::needsSite, "" }));

    finish([&](auto done) { model->connect(site->baseURL(), done); });
    EXPECT_EQ(model->step(), (Step { Step::Kind::needsEmail, "" }));
    EXPECT_EQ(model->siteURL()->text(), site->baseURL());
    // A code typed before one was asked for does nothing.
    finish([&](auto done) { model->verify("123456", done); });
    EXPECT_TRUE(site->requests("/auth/v1/verify").empty());

    finish([&](auto done) { model->sendCode("  ANA@Example.com ", done); });
    EXPECT_EQ(model->step(), (Step { Step::Kind::needsCode, "ana@example.com" }));
    // A wrong code sets the message but leaves the step at needsCode, so the user can retry
    // without starting over.
    finish([&](auto done) { model->verify("000000", done); });
    EXPECT_EQ(model->errorMessage(), "Esse código é inválido ou venceu. Peça um novo.");
    EXPECT_EQ(model->step().kind, Step::Kind::needsCode);
    finish([&](auto done) { model->verify(site->lastCode(), done); });
    EXPECT_EQ(model->step(), (Step { Step::Kind::signedIn, "ana@example.com" }));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(model->isBusy());

    // A later launch: the stored configuration and session sign in again.
    auto later = makeModel();
    finish([&](auto done) { later->restore(done); });
    EXPECT_EQ(later->step(), (Step { Step::Kind::signedIn, "ana@example.com" }));
    EXPECT_EQ(tokenOf(*later), site->lastAccessToken());
    // Only the keyring secret is removed and the configuration stays. The third launch therefore
    // still knows the site but must ask for the email again.
    secrets->remove(AccountSession::secretName);
    auto third = makeModel();
    finish([&](auto done) { third->restore(done); });
    EXPECT_EQ(third->step(), (Step { Step::Kind::needsEmail, "" }));
}

TEST_F(AccountViewModelTest, SignsInThroughTheBrowser)
{
    testing::ScratchFolder scratch;
    // The user at the browser: follows the site's redirect to the app's
    // loopback listener.
    testing::writeText(scratch / "browser.sh",
        "#!/bin/sh\n"
        "location=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
        "[ -n \"$location\" ] && curl -s -o /dev/null \"$location\"\n");
    // The agent runs this script as an executable, so it needs the owner's execute bit. Without
    // it, no browser would ever reach the loopback listener.
    std::filesystem::permissions(scratch / "browser.sh", std::filesystem::perms::owner_all);
    testing::ScopedEnvironmentVariable browser("BROWSER", (scratch / "browser.sh").c_str());

    auto model = makeModel();
    finish([&](auto done) { model->signInWithBrowser(site->baseURL(), done); });
    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    EXPECT_EQ(model->step(), (Step { Step::Kind::signedIn, "ana@example.com" }));
    EXPECT_EQ(tokenOf(*model), site->lastAccessToken());
    // Exactly one code exchange reached the site for the whole sign-in.
    EXPECT_EQ(site->requests("/api/v1/desktop/token").size(), 1u);

    finish([&](auto done) { model->loadModels(done); });
    ASSERT_TRUE(model->models());
    EXPECT_EQ(model->models()->defaultID, "gpt-6-luna");
    finish([&](auto done) { model->loadBalance(done); });
    ASSERT_TRUE(model->balance());
    EXPECT_EQ(model->balance()->available, 45);
}

TEST_F(AccountViewModelTest, FailedStepsKeepTheStepAndSayWhy)
{
    auto model = makeModel();
    // Each failure sets a different message. Blank input asks for the address, empty browser input
    // is invalid, and a plain http address for a non-local host is refused.
    finish([&](auto done) { model->connect("   ", done); });
    EXPECT_EQ(model->errorMessage(), "Informe o endereço do seu site da Tessaly.");
    finish([&](auto done) { model->signInWithBrowser("", done); });
    EXPECT_EQ(model->errorMessage(), "Endereço do site inválido.");
    finish([&](auto done) { model->connect("http://example.com", done); });
    EXPECT_EQ(model->errorMessage(), "O endereço do site precisa usar https.");
    EXPECT_EQ(model->step().kind, Step::Kind::needsSite);
    EXPECT_FALSE(model->isBusy());

    // A browser that never comes back is not waited for here: the listener's
    // failure to start is simulated by an agent that cannot begin.
    struct NoListener final : MCPOAuthUserAgent {
        std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t>) override
        {
            throw std::runtime_error("no port");
        }
    };
    AccountViewModel failing(defaults, secrets, http, std::make_shared<NoListener>());
    finish([&](auto done) { failing.signInWithBrowser(site->baseURL(), done); });
    EXPECT_EQ(failing.errorMessage(), "no port");
    EXPECT_EQ(failing.step().kind, Step::Kind::needsSite);
    EXPECT_EQ(failing.siteURL()->text(), site->baseURL()); // the new site stays, signed out
    // The new site is kept as access even though no session exists.
    EXPECT_TRUE(failing.access());
}

TEST_F(AccountViewModelTest, SignOutKeepsTheSiteAndRevokes)
{
    auto model = makeModel();
    signInByCode(*model);
    std::string token = site->lastAccessToken();
    finish([&](auto done) { model->signOut(done); });
    // Signing out returns the model to needsEmail rather than needsSite, and the token is revoked
    // at the site.
    EXPECT_EQ(model->step(), (Step { Step::Kind::needsEmail, "" }));
    EXPECT_FALSE(site->isLive(token));
    ASSERT_TRUE(model->access());
    EXPECT_EQ(model->access()->siteURL.text(), site->baseURL());
    // The provider still exists after sign-out but throws AccountError, and the balance is
    // cleared.
    EXPECT_THROW(tokenOf(*model), AccountError);
    EXPECT_FALSE(model->balance());
}

TEST_F(AccountViewModelTest, ChangingTheSiteRevokesTheOldSessionThere)
{
    auto model = makeModel();
    signInByCode(*model);
    std::string token = site->lastAccessToken();
    // The provider is copied before the change, so the last lines can show that it reads the
    // model's current session rather than the one it was taken from.
    auto provider = *model->accessTokenProvider();
    finish([&](auto done) { model->changeSite(done); });
    EXPECT_EQ(model->step(), (Step { Step::Kind::needsSite, "" }));
    EXPECT_FALSE(model->access());
    EXPECT_FALSE(site->isLive(token)); // revoked at its own site
    // Changing site deletes both the keyring secret and the stored configuration. A restore after
    // this would start from needsSite.
    EXPECT_FALSE(secrets->read(AccountSession::secretName));
    EXPECT_FALSE(defaults->string(AccountViewModel::configurationKey));
    try {
        provider(false, {});
        FAIL() << "a token after the site changed";
    } catch (const AccountError& error) {
        // The provider must fail with notSignedIn in particular, not just any AccountError.
        EXPECT_EQ(error, AccountError::notSignedIn());
    }

    // Signed in on another site, the same provider hands out its tokens.
    auto other = testing::makeSite();
    finish([&](auto done) { model->connect(other->baseURL(), done); });
    finish([&](auto done) { model->sendCode("ana@example.com", done); });
    finish([&](auto done) { model->verify(other->lastCode(), done); });
    EXPECT_EQ(provider(false, {}), other->lastAccessToken());
}

TEST_F(AccountViewModelTest, ASessionStoredForAnotherSiteIsNeverSentThere)
{
    auto model = makeModel();
    signInByCode(*model);
    // The configuration now names another site, but the keyring item is
    // still the first site's.
    auto other = testing::makeSite();
    // The configuration is stored as base64 of its serialized JSON. Here it is overwritten to name
    // the other site while the secret still belongs to the first.
    defaults->set(AccountViewModel::configurationKey,
        JSONValue(base64::encode(testing::configOf(*other).storedJSON().serialized())));
    auto later = makeModel();
    finish([&](auto done) { later->restore(done); });
    EXPECT_EQ(later->step(), (Step { Step::Kind::needsEmail, "" }));
    // Even a forced refresh fails, and the last line checks that the first site's refresh token
    // never reached the other site's token endpoint.
    EXPECT_THROW(tokenOf(*later, true), AccountError);
    EXPECT_TRUE(other->requests("/auth/v1/token").empty());
}

TEST_F(AccountViewModelTest, ANetworkFailureOfTheTokenIsTheProvidersNetworkError)
{
    auto model = makeModel();
    signInByCode(*model);
    site.reset(); // the service is gone
    try {
        tokenOf(*model, true);
        FAIL() << "a token without a service";
    } catch (const ProviderError& error) {
        // A network failure keeps the provider's own error kind rather than becoming an
        // AccountError.
        EXPECT_EQ(error.kind(), ProviderError::Kind::network);
    }
}

TEST_F(AccountViewModelTest, TheSessionEndedCallbackIsTheHoldersOfTheMoment)
{
    auto model = makeModel();
    signInByCode(*model);
    std::atomic<int> ended = 0;
    model->current()->setOnSessionEnded([&] { ++ended; });
    // Once the refresh tokens are expired, the forced refresh below must fail and end the session.
    site->expireRefreshTokens();
    EXPECT_THROW(tokenOf(*model, true), AccountError);
    // The callback set on the current session runs exactly once for that ending.
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(model->step().kind, Step::Kind::signedIn); // the step stays until the user acts
}

} // namespace
} // namespace zephra
