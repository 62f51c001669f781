/*
 * Runs end-to-end OAuth tests against the MCP SDK's example streamable-HTTP server, started as a
 * Node peer with its demo authorization server on a second port. ScriptedBrowser replaces the
 * user's browser: it fetches the authorization page, follows the redirect to the loopback
 * callback, and counts the pages it opened. The first test walks through sign-in, tool use through
 * MCPManager, recovery from a refused token, and sign-out. It checks the in-memory secret store,
 * where the sign-in is kept under "mcp-oauth|" plus the server URL. The second test shows that
 * metadata speaking for another path stops the sign-in before any page opens. Both tests skip when
 * the SDK module is absent.
 */
#include "RemoteTestSupport.h"
#include "ZephraCodeKit/MCP/MCPHTTPConnector.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/MCP/MCPOAuthSession.h"
#include "ZephraCodeKit/MCP/MCPRemote.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Stands in for the user at the browser: loads the authorization page, which
// the demo authorization server answers with a redirect at once, and follows
// that redirect to our loopback listener.
class ScriptedBrowser {
public:
    // The lambda captures this, so the ScriptedBrowser must outlive every SystemBrowserUserAgent
    // built from its opener; each call counts as one opened page even when no redirect follows.
    SystemBrowserUserAgent::Opener opener()
    {
        return [this](const URL& url) {
            ++m_opened;
            HTTPRequest page(url);
            auto answer = m_client.send(page);
            // The Location header is read before the body is drained. A page without one ends the
            // visit there, so the callback is never reached and the sign-in cannot complete.
            auto location = answer->head().header("Location");
            answer->readAll(1024 * 1024);
            if (!location)
                return;
            auto target = url.resolving(*location);
            if (!target || target->host() != "127.0.0.1")
                return;
            m_client.send(HTTPRequest(*target))->readAll(1024 * 1024);
        };
    }
    // The first test expects 1 after the first login and 2 after the re-sign-in triggered by a
    // 401.
    int opened() const { return m_opened; }

private:
    HTTPClient m_client;
    std::atomic<int> m_opened { 0 };
};

// Both ports are picked when the members are initialized, which happens before the constructor
// body passes them to the peer's environment and port list.
struct OAuthPeer {
    int mcpPort = freeLoopbackPort();
    int authPort = freeLoopbackPort();
    std::unique_ptr<NodePeer> peer;

    OAuthPeer()
    {
        // The "--oauth" and "--oauth-strict" flags make the example server demand a bearer token
        // and run its authorization server on authPort.
        std::string script = peerModule("@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
        peer = std::make_unique<NodePeer>(script, std::vector<std::string> { "--oauth", "--oauth-strict" },
            std::vector<std::string> { "MCP_PORT=" + std::to_string(mcpPort), "MCP_AUTH_PORT=" + std::to_string(authPort) },
            std::vector<int> { mcpPort, authPort });
    }
    // The address the server names as its resource.
    std::string url() const { return "http://localhost:" + std::to_string(mcpPort) + "/mcp"; }
    // HTTP transport at url() with no extra headers. Stored sign-ins are keyed by exactly this URL
    // text.
    MCPServerConfig config() const { return MCPServerConfig { MCPServerConfig::HTTP { url(), {} }, {}, true }; }
};

// Checks the same script path that OAuthPeer launches, so tests skip instead of failing when the
// node modules are missing.
bool sdkInstalled()
{
    return std::filesystem::exists(
        peerModule("@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js"));
}

// Tools are published under "mcp__<server>__<tool>". A missing tool throws, which fails the test
// rather than letting it pass silently.
ToolOutput greet(const MCPManager& manager, const std::string& server, const std::string& name)
{
    ToolContext context(std::filesystem::current_path());
    for (const auto& tool : manager.tools()) {
        if (tool->name() == "mcp__" + server + "__greet")
            return tool->run(JSONValue::object({ { "name", name } }), context, {});
    }
    throw std::runtime_error("no greet tool");
}

} // namespace

TEST(MCPOAuthPeer, SignInUseRenewAfterRefusalAndSignOut)
{
    if (!sdkInstalled())
        GTEST_SKIP() << "the MCP SDK is not installed";
    OAuthPeer server;
    auto store = std::make_shared<InMemorySecretStore>();
    auto client = std::make_shared<HTTPClient>();
    auto config = server.config();

    // Before any sign-in the server asks for one; no browser is opened.
    EXPECT_EQ(MCPRemote::check(config, store, client).kind, MCPServerStatus::Kind::needsLogin);
    // isSignedIn reads only the store, so it needs no HTTP client.
    EXPECT_FALSE(MCPRemote::isSignedIn(config, *store));

    ScriptedBrowser browser;
    auto status = MCPRemote::login(config, store, std::make_shared<SystemBrowserUserAgent>(browser.opener()), client);
    ASSERT_EQ(status.kind, MCPServerStatus::Kind::connected) << status.text << "\n" << server.peer->output();
    EXPECT_EQ(browser.opened(), 1);
    EXPECT_TRUE(MCPRemote::isSignedIn(config, *store));
    // The record holds the resource, the token endpoint on the authorization server's port, and an
    // absolute, nonzero expiry.
    auto stored = JSONValue::parse(*store->read("mcp-oauth|" + server.url()));
    EXPECT_EQ(stored["resource"], JSONValue(server.url()));
    EXPECT_EQ(stored["tokenEndpoint"], JSONValue("http://localhost:" + std::to_string(server.authPort) + "/token"));
    EXPECT_TRUE(stored["expiresAt"] && stored["expiresAt"]->doubleValue());

    // A session's connection uses the stored sign-in.
    MCPManager::StartOptions options;
    options.workingDirectory = std::filesystem::current_path();
    // The connector shares the store and client with login, so the manager picks up the tokens
    // written above without a second sign-in.
    options.remote = std::make_shared<MCPHTTPConnector>(store, client);
    auto manager = MCPManager::start({ { "demo", config } }, options);
    ASSERT_EQ(manager->statuses().at("demo").kind, MCPServerStatus::Kind::connected)
        << manager->statuses().at("demo").text;
    EXPECT_EQ(greet(*manager, "demo", "Ana"), ToolOutput("Hello, Ana!", false));
    // The manager is shut down before the stored record is altered below.
    manager->shutdown();

    // The server refuses a token it no longer knows: a session with a user
    // agent signs in again on the 401 and the request goes through.
    auto forged = stored.objectValue().value();
    forged.set("accessToken", "forged");
    store->write(JSONValue(forged).serialized(), "mcp-oauth|" + server.url());
    auto interactive = std::make_shared<MCPOAuthSession>(*URL::parse(server.url()), MCPOAuthConfig {}, store,
        std::make_shared<SystemBrowserUserAgent>(browser.opener()), client);
    // The stored expiry is still in the future, so the forged token is returned as it is, without
    // contacting the server.
    EXPECT_EQ(interactive->authorizationHeader({}), "Bearer forged");
    // The opened count rising to 2 shows that this recovery went through the user agent.
    EXPECT_TRUE(interactive->handleUnauthorized("Bearer error=\"invalid_token\"", {}));
    EXPECT_NE(interactive->authorizationHeader({}), "Bearer forged");
    EXPECT_EQ(browser.opened(), 2);
    EXPECT_EQ(MCPRemote::check(config, store, client).kind, MCPServerStatus::Kind::connected);

    // Sign-out forgets the tokens; the registered client stays for next time.
    MCPRemote::logout(config, store);
    EXPECT_FALSE(MCPRemote::isSignedIn(config, *store));
    EXPECT_EQ(MCPRemote::check(config, store, client).kind, MCPServerStatus::Kind::needsLogin);
}

TEST(MCPOAuthPeer, ResourceOfAnotherServerStopsTheSignIn)
{
    if (!sdkInstalled())
        GTEST_SKIP() << "the MCP SDK is not installed";
    OAuthPeer server;
    auto store = std::make_shared<InMemorySecretStore>();
    ScriptedBrowser browser;
    // A server at another address whose challenge points at the demo
    // server's metadata: that document speaks for /mcp, not for /other.
    std::string other = "http://localhost:" + std::to_string(server.mcpPort) + "/other";
    MCPOAuthSession session(*URL::parse(other), {}, store, std::make_shared<SystemBrowserUserAgent>(browser.opener()),
        std::make_shared<HTTPClient>());
    // The challenge points at the metadata document for /mcp, whose resource is the demo server's
    // URL, not /other.
    std::string challenge = "Bearer error=\"invalid_token\", resource_metadata=\"http://localhost:"
        + std::to_string(server.mcpPort) + "/.well-known/oauth-protected-resource/mcp\"";
    try {
        session.login(challenge);
        FAIL() << "the sign-in went ahead";
    } catch (const MCPOAuthError& error) {
        // The mismatch is reported as a discovery failure that names both the advertised resource
        // and the requested server.
        EXPECT_EQ(error, MCPOAuthError::discoveryFailed("o recurso " + server.url() + " não corresponde ao servidor " + other));
    }
    // No page was opened and nothing was stored, so the check happens before any user interaction.
    EXPECT_EQ(browser.opened(), 0);
    EXPECT_FALSE(session.isSignedIn());
}
