/*
 * Unit-tests MCPOAuthSession against a StandInServer that replies to each path with queued
 * scripted replies and records every request. Fixture connects that server, an HTTP client, an
 * in-memory secret store and a FakeUserAgent that returns a callback URL instead of opening a
 * browser. Sessions are built on demand and share the fixture's store, so a record written by
 * storeSignIn is what the next session reads. Every session gets the fixed clock `now`, which
 * makes expiry arithmetic exact. The tests cover renewal before expiry, one shared renewal among
 * concurrent callers, refused refreshes, interactive sign-in with dynamic registration and PKCE, a
 * configured client, and failed sign-ins that must leave the earlier record untouched.
 */
#include "RemoteTestSupport.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/MCP/MCPOAuthSession.h"
#include "ZephraCodeKit/MCP/PKCE.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"

#include <gtest/gtest.h>

#include <future>

using namespace zephra;
using namespace zephra::testing;

namespace {

// A fixed instant for every session's clock; storeSignIn offsets from it, so now + 59 has under a
// minute left and now + 61 just over one.
constexpr double now = 800000000;

// Builds a reply with the given status, a JSON content type, and the serialized body as the only
// element of its body list.
ScriptedReply json(int status, const JSONValue& body)
{
    return ScriptedReply { status, "application/json", {}, { body.serialized() } };
}

// Splits a form-encoded string on '&' and '=' and percent-decodes both sides; "a=1&b=x%20y" gives
// {a: "1", b: "x y"}. With no text the result is empty. With repeated keys, emplace keeps the
// first value.
std::map<std::string, std::string> query(const std::optional<std::string>& text)
{
    std::map<std::string, std::string> items;
    if (!text)
        return items;
    for (std::size_t start = 0; start <= text->size();) {
        auto end = std::min(text->find('&', start), text->size());
        auto item = text->substr(start, end - start);
        auto equals = item.find('=');
        items.emplace(*percentDecode(item.substr(0, equals)), *percentDecode(item.substr(equals + 1)));
        start = end + 1;
    }
    return items;
}

// Plays the user: answers the authorization page with a callback that the
// test shapes from the page's URL.
class FakeUserAgent final : public MCPOAuthUserAgent {
public:
    // By default the callback echoes the state from the authorization page's query, so the
    // session's state check passes. SignInFailures replaces this to forge or drop the state, or to
    // add errors.
    std::function<std::string(const URL& page)> callbackQuery = [](const URL& page) {
        return "code=the-code&state=" + percentEncode(query(page.query())["state"]);
    };
    std::vector<std::string> pages;
    int cancels = 0;
    // Becomes the port of the redirect URI. Changing it between logins changes the redirect URI,
    // which makes the session register a new client.
    int port = 45678;

    // The returned session holds the agent by reference, so the agent must outlive it; Fixture
    // keeps the agent in a shared_ptr.
    std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t>) override
    {
        struct Session final : MCPOAuthUserAgentSession {
            FakeUserAgent& agent;
            explicit Session(FakeUserAgent& agent)
                : agent(agent)
            {
            }
            URL redirectURI() const override
            {
                return *URL::parse("http://127.0.0.1:" + std::to_string(agent.port) + "/callback");
            }
            // Records the page and answers at once, without waiting, ignoring the timeout and stop
            // token.
            URL authorize(const URL& page, double, const std::stop_token&) override
            {
                agent.pages.push_back(page.text());
                return *URL::parse(redirectURI().text() + "?" + agent.callbackQuery(page));
            }
            // Cancelling only counts; the tests expect exactly one cancel per login, whether the
            // login succeeds or fails.
            void cancel() override { ++agent.cancels; }
        };
        return std::make_unique<Session>(*this);
    }
};

struct Fixture {
    StandInServer server;
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<FakeUserAgent> agent = std::make_shared<FakeUserAgent>();
    // Paths are appended directly to base, for example base + "token" for the token endpoint and
    // base + "mcp" for the server URL.
    std::string base = server.baseURL();
    URL serverURL = *URL::parse(base + "mcp");

    ~Fixture() { client.reset(); }

    // Without interactive the session gets no user agent, so anything needing the user fails with
    // needsInteraction instead of opening a page.
    std::unique_ptr<MCPOAuthSession> session(bool interactive = false, MCPOAuthConfig config = {})
    {
        return std::make_unique<MCPOAuthSession>(serverURL, std::move(config), store,
            interactive ? agent : nullptr, client, [] { return Date::fromSecondsSinceReferenceDate(now); });
    }
    // Writes a record under the same key the session reads. Passing nullopt leaves out the refresh
    // token or expiry, to test renewal without them.
    void storeSignIn(std::optional<double> expiresAt, std::optional<std::string> refreshToken = "r-1",
        std::string access = "a-1")
    {
        JSONObject stored { { "accessToken", access }, { "tokenEndpoint", base + "token" }, { "clientID", "c-1" },
            { "resource", serverURL.text() } };
        if (refreshToken)
            stored.set("refreshToken", *refreshToken);
        if (expiresAt)
            stored.set("expiresAt", *expiresAt);
        store->write(JSONValue(stored).serialized(), "mcp-oauth|" + serverURL.text());
    }
    JSONValue stored() const { return JSONValue::parse(*store->read("mcp-oauth|" + serverURL.text())); }
    // Returns the recorded requests whose path matches exactly, in the order they arrived.
    std::vector<RecordedRequest> at(const std::string& path) const
    {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests())
            if (request.path == path)
                found.push_back(request);
        return found;
    }
    // Metadata of a server that guards /mcp with an authorization server at
    // the same origin.
    void publishMetadata(bool registration = true, std::string authorizationEndpoint = "authorize?tenant=7")
    {
        server.enqueue("/.well-known/oauth-protected-resource/mcp",
            json(200, JSONValue::object({ { "resource", serverURL.text() },
                          { "authorization_servers", JSONValue::array({ base }) },
                          { "scopes_supported", JSONValue::array({ "mcp:tools", "extra" }) } })));
        JSONObject metadata { { "issuer", base }, { "authorization_endpoint", base + authorizationEndpoint },
            { "token_endpoint", base + "token" }, { "code_challenge_methods_supported", JSONValue::array({ "S256" }) } };
        if (registration)
            metadata.set("registration_endpoint", base + "register");
        server.enqueue("/.well-known/oauth-authorization-server", json(200, JSONValue(metadata)));
    }
};

// Other exception types propagate. A body that returns normally yields a marker text that can
// never equal an error description.
std::string descriptionOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const MCPOAuthError& error) {
        return error.description();
    }
    return "<no MCPOAuthError>";
}

} // namespace

TEST(MCPOAuthSession, HeaderRenewsShortlyBeforeExpiry)
{
    Fixture fixture;
    // Sixty-one seconds of life is enough: the token is used as it is and no request is made.
    fixture.storeSignIn(now + 61);
    EXPECT_EQ(fixture.session()->authorizationHeader({}), "Bearer a-1");
    EXPECT_TRUE(fixture.server.requests().empty());

    // Fifty-nine seconds left falls inside the renewal margin, so the refresh token is spent.
    fixture.storeSignIn(now + 59, "r-1");
    // token_type is matched without regard to case, and expires_in 3600 becomes expiresAt = now +
    // 3600.
    fixture.server.enqueue("/token", json(200, JSONValue::object({ { "access_token", "a-2" }, { "token_type", "BeArEr" }, { "expires_in", 3600 } })));
    EXPECT_EQ(fixture.session()->authorizationHeader({}), "Bearer a-2");
    auto refresh = fixture.at("/token").at(0);
    // Form fields appear in this order, with the resource, that is the server URL,
    // percent-encoded.
    EXPECT_EQ(refresh.body, "client_id=c-1&grant_type=refresh_token&refresh_token=r-1&resource="
            + percentEncode(fixture.serverURL.text()));
    EXPECT_EQ(refresh.header("Content-Type"), "application/x-www-form-urlencoded");
    // No new refresh token: the old one is kept.
    EXPECT_EQ(fixture.stored()["refreshToken"], JSONValue("r-1"));
    EXPECT_EQ(fixture.stored()["expiresAt"], JSONValue(now + 3600));

    // Without an expiry the token is used as it is.
    fixture.storeSignIn(std::nullopt, std::nullopt, "forever");
    EXPECT_EQ(fixture.session()->authorizationHeader({}), "Bearer forever");
    EXPECT_EQ(fixture.at("/token").size(), 1u);
}

TEST(MCPOAuthSession, SimultaneousCallersShareOneRenewal)
{
    Fixture fixture;
    // Already five seconds expired, so every caller needs a renewal.
    fixture.storeSignIn(now - 5);
    ScriptedReply renewed = json(200, JSONValue::object({ { "access_token", "a-2" }, { "refresh_token", "r-2" } }));
    // The delayed head keeps the first renewal in flight while the other nine calls arrive; all of
    // them must wait for it and get the same token.
    renewed.delayBeforeHead = 0.3;
    fixture.server.enqueue("/token", renewed);
    auto session = fixture.session();
    std::vector<std::future<std::optional<std::string>>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return session->authorizationHeader({}); }));
    for (auto& call : calls)
        EXPECT_EQ(call.get(), "Bearer a-2");
    EXPECT_EQ(fixture.at("/token").size(), 1u);
    EXPECT_EQ(fixture.stored()["refreshToken"], JSONValue("r-2"));
}

TEST(MCPOAuthSession, RefusedRefreshes)
{
    {
        Fixture fixture;
        fixture.storeSignIn(now - 5);
        // invalid_grant means the refresh token is dead: handleUnauthorized returns false and
        // deletes the whole stored record.
        fixture.server.enqueue("/token", json(400, JSONValue::object({ { "error", "invalid_grant" } })));
        EXPECT_FALSE(fixture.session()->handleUnauthorized(std::nullopt, {}));
        EXPECT_EQ(fixture.store->read("mcp-oauth|" + fixture.serverURL.text()), std::nullopt);
    }
    {
        // Another writer renewed meanwhile: nothing is deleted, the caller retries.
        Fixture fixture;
        fixture.storeSignIn(now - 5);
        ScriptedReply refused = json(400, JSONValue::object({ { "error", "invalid_token" } }));
        // The stall keeps the refusal pending until releaseStalls, which leaves time for another
        // writer to replace the record first.
        refused.delayBeforeHead = 30;
        fixture.server.enqueue("/token", refused);
        auto session = fixture.session();
        auto renewal = std::async(std::launch::async, [&] { return session->handleUnauthorized(std::nullopt, {}); });
        // Waits up to ten seconds for the refresh request to reach the server, so the new record
        // is written while that request is outstanding.
        ASSERT_TRUE(fixture.server.waitForRequests(1, 10));
        fixture.storeSignIn(now + 3600, "r-other", "a-other");
        fixture.server.releaseStalls();
        // The refusal arrives after the record changed, so the session reports success and the
        // other writer's token stays.
        EXPECT_TRUE(renewal.get());
        EXPECT_EQ(fixture.stored()["accessToken"], JSONValue("a-other"));
    }
    {
        Fixture fixture;
        fixture.storeSignIn(now - 5);
        // A server error is thrown rather than reported as false. The expected description ends
        // after the status, without the plain-text body.
        fixture.server.enqueue("/token", ScriptedReply { 500, "text/plain", {}, { "oops" } });
        EXPECT_EQ(descriptionOf([&] { fixture.session()->handleUnauthorized(std::nullopt, {}); }),
            "O servidor recusou o pedido de credencial: HTTP 500: ");
    }
    {
        // Nothing to renew with and nobody to ask: no request at all.
        Fixture fixture;
        // A valid token but no refresh token, and the session has no user agent.
        fixture.storeSignIn(now + 3600, std::nullopt);
        auto session = fixture.session();
        // With nothing to refresh with and nobody to ask, the 401 is answered false without any
        // request.
        EXPECT_FALSE(session->handleUnauthorized("Bearer error=\"invalid_token\"", {}));
        EXPECT_TRUE(fixture.server.requests().empty());
        EXPECT_EQ(descriptionOf([&] { session->login(); }), MCPOAuthError::needsInteraction().description());
        // The failed login leaves the stored token in place, so the session still counts as signed
        // in until logout.
        EXPECT_TRUE(session->isSignedIn());
        session->logout();
        EXPECT_FALSE(session->isSignedIn());
        EXPECT_EQ(session->authorizationHeader({}), std::nullopt);
    }
}

TEST(MCPOAuthSession, InteractiveSignInRegistersAndExchangesTheCode)
{
    Fixture fixture;
    fixture.publishMetadata();
    fixture.server.enqueue("/register", json(201, JSONValue::object({ { "client_id", "dyn-1" } })));
    fixture.server.enqueue("/token", json(200, JSONValue::object({ { "access_token", "a-1" }, { "refresh_token", "r-1" },
                                                 { "expires_in", 60 }, { "token_type", "bearer" } })));
    auto session = fixture.session(true);
    // The challenge's scope "read write" becomes the scope requested on the authorization page.
    session->login("Bearer error=\"invalid_token\", scope=\"read write\"");
    // The user-agent session is cancelled even after a successful sign-in.
    EXPECT_EQ(fixture.agent->cancels, 1);

    auto registration = fixture.at("/register").at(0).json();
    // A public client registers with no secret, asking for code and refresh grants for the agent's
    // redirect URI.
    EXPECT_EQ(registration, JSONValue::object({ { "client_name", "Tessaly" },
                                { "redirect_uris", JSONValue::array({ "http://127.0.0.1:45678/callback" }) },
                                { "grant_types", JSONValue::array({ "authorization_code", "refresh_token" }) },
                                { "response_types", JSONValue::array({ "code" }) },
                                { "token_endpoint_auth_method", "none" } }));

    ASSERT_EQ(fixture.agent->pages.size(), 1u);
    auto page = *URL::parse(fixture.agent->pages[0]);
    EXPECT_EQ(page.path(), "/authorize");
    auto pageQuery = *page.query();
    // The endpoint's own "tenant=7" stays first, and the session's parameters follow in this
    // order.
    EXPECT_TRUE(pageQuery.starts_with("tenant=7&response_type=code&client_id=dyn-1&redirect_uri=")) << pageQuery;
    EXPECT_NE(pageQuery.find("&scope=read%20write"), std::string::npos) << pageQuery;
    auto items = query(pageQuery);
    EXPECT_EQ(items["code_challenge_method"], "S256");
    EXPECT_EQ(items["resource"], fixture.serverURL.text());
    // The state must come back in the callback. The default FakeUserAgent echoes it, and a
    // mismatch fails the sign-in.
    EXPECT_EQ(items["state"].size(), 32u);

    auto exchange = fixture.at("/token").at(0);
    auto form = query(exchange.body);
    EXPECT_TRUE(exchange.body.starts_with("client_id=dyn-1&code=the-code&code_verifier=")) << exchange.body;
    // The challenge on the page must be the PKCE challenge of the verifier later sent with the
    // code.
    EXPECT_EQ(items["code_challenge"], PKCE::challenge(form["code_verifier"]));
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["redirect_uri"], "http://127.0.0.1:45678/callback");
    EXPECT_EQ(form["resource"], fixture.serverURL.text());
    EXPECT_FALSE(form.contains("client_secret"));
    // expiresAt is the fixed clock plus expires_in, 60. The record keeps the registered client and
    // the token endpoint for later refreshes.
    EXPECT_EQ(fixture.stored(), JSONValue::object({ { "accessToken", "a-1" }, { "refreshToken", "r-1" },
                                    { "expiresAt", now + 60 }, { "tokenEndpoint", fixture.base + "token" },
                                    { "clientID", "dyn-1" }, { "resource", fixture.serverURL.text() } }));

    // The same redirect reuses the registered client; another port registers anew.
    fixture.publishMetadata();
    fixture.server.enqueue("/token", json(200, JSONValue::object({ { "access_token", "a-2" } })));
    // This token reply has no refresh_token, so after this login the record holds none. A refresh,
    // by contrast, keeps the old one.
    session->login();
    EXPECT_EQ(fixture.at("/register").size(), 1u);
    EXPECT_EQ(fixture.stored()["refreshToken"], std::nullopt);
    // Without configured or challenged scopes, the resource's own are asked for.
    EXPECT_EQ(query(URL::parse(fixture.agent->pages[1])->query())["scope"], "mcp:tools extra");

    // A new redirect port no longer matches the registered redirect URI, so a new client is
    // registered and its ID replaces the stored one.
    fixture.agent->port = 45679;
    fixture.publishMetadata();
    fixture.server.enqueue("/register", json(200, JSONValue::object({ { "client_id", "dyn-2" } })));
    fixture.server.enqueue("/token", json(200, JSONValue::object({ { "access_token", "a-3" } })));
    session->login();
    EXPECT_EQ(fixture.at("/register").size(), 2u);
    EXPECT_EQ(fixture.stored()["clientID"], JSONValue("dyn-2"));
}

TEST(MCPOAuthSession, ConfiguredClientSkipsRegistration)
{
    Fixture fixture;
    fixture.publishMetadata(false);
    fixture.server.enqueue("/token", json(200, JSONValue::object({ { "access_token", "a-1" } })));
    // A client ID, a secret and the scope "only" are configured. The metadata has no registration
    // endpoint, and none is needed.
    auto session = fixture.session(true, MCPOAuthConfig { "fixed", "s3cret", { "only" }, std::nullopt });
    session->login();
    EXPECT_TRUE(fixture.at("/register").empty());
    auto exchange = fixture.at("/token").at(0).body;
    // The configured secret is sent in the form right after the client ID.
    EXPECT_TRUE(exchange.starts_with("client_id=fixed&client_secret=s3cret&code=the-code&code_verifier=")) << exchange;
    // A configured scope overrides the resource's advertised scopes.
    EXPECT_EQ(query(URL::parse(fixture.agent->pages.at(0))->query())["scope"], "only");
    EXPECT_EQ(fixture.stored()["clientSecret"], JSONValue("s3cret"));
}

TEST(MCPOAuthSession, SignInFailures)
{
    struct Case {
        const char* name;
        std::function<std::string(const URL&)> callback;
        // extra[0] replaces the default registration reply; extra[1], if present, is the token
        // reply. Cases with no token reply fail before any token request.
        std::vector<ScriptedReply> extra; // for /register, then /token
        MCPOAuthError expected;
        // False publishes metadata without a registration endpoint. With no configured client this
        // ends in noClientID.
        bool registration = true;
    };
    auto state = [](const URL& page) { return "state=" + percentEncode(query(page.query())["state"]); };
    const std::vector<Case> cases = {
        { "other state", [](const URL&) { return std::string("code=c&state=forged"); }, {}, MCPOAuthError::stateMismatch() },
        { "no state", [](const URL&) { return std::string("code=c"); }, {}, MCPOAuthError::stateMismatch() },
        { "error with description",
            [&](const URL& page) { return "error=access_denied&error_description=n%C3%A3o+quero&code=c&" + state(page); }, {},
            MCPOAuthError::authorizationDenied("não quero") },
        { "error alone", [&](const URL& page) { return "error=access_denied&" + state(page); }, {},
            MCPOAuthError::authorizationDenied("access_denied") },
        { "no code", [&](const URL& page) { return "code=&" + state(page); }, {},
            MCPOAuthError::authorizationDenied("o servidor não devolveu um código") },
        { "registration without client_id", [&](const URL& page) { return "code=c&" + state(page); },
            { json(200, JSONValue(JSONObject())) }, MCPOAuthError::registrationFailed("HTTP 200") },
        { "code refused", [&](const URL& page) { return "code=c&" + state(page); },
            { json(200, JSONValue::object({ { "client_id", "x" } })),
                json(400, JSONValue::object({ { "error", "invalid_grant" } })) },
            MCPOAuthError::tokenRequestFailed("invalid_grant") },
        { "another token type", [&](const URL& page) { return "code=c&" + state(page); },
            { json(200, JSONValue::object({ { "client_id", "x" } })),
                json(200, JSONValue::object({ { "access_token", "a" }, { "token_type", "MAC" } })) },
            MCPOAuthError::tokenRequestFailed("tipo de token não suportado: MAC") },
        { "no registration endpoint", [&](const URL& page) { return "code=c&" + state(page); }, {},
            MCPOAuthError::noClientID(), false },
    };
    for (const auto& testCase : cases) {
        Fixture fixture;
        fixture.storeSignIn(now + 3600, "r-old", "a-old");
        fixture.publishMetadata(testCase.registration);
        fixture.agent->callbackQuery = testCase.callback;
        if (testCase.registration)
            fixture.server.enqueue("/register",
                testCase.extra.empty() ? json(200, JSONValue::object({ { "client_id", "x" } })) : testCase.extra[0]);
        if (testCase.extra.size() > 1)
            fixture.server.enqueue("/token", testCase.extra[1]);
        auto session = fixture.session(true);
        try {
            session->login();
            ADD_FAILURE() << testCase.name << ": signed in";
        } catch (const MCPOAuthError& error) {
            EXPECT_EQ(error, testCase.expected) << testCase.name << ": " << error.description();
        }
        // The earlier sign-in is untouched and the attempt was ended.
        EXPECT_EQ(fixture.stored()["accessToken"], JSONValue("a-old")) << testCase.name;
        // Every failure still cancels the user-agent session exactly once.
        EXPECT_EQ(fixture.agent->cancels, 1) << testCase.name;
    }
}
