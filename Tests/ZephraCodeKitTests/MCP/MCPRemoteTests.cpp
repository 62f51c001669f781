/*
 * Tests MCPRemote helpers without any server: extracting the server URL, errors for stdio or
 * malformed configurations, status checks on them, and sign-ins kept under the exact URL text.
 */
#include "RemoteTestSupport.h"
#include "ZephraCodeKit/MCP/MCPRemote.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

MCPServerConfig http(const std::string& url)
{
    return MCPServerConfig { MCPServerConfig::HTTP { url, {} }, {}, true };
}

} // namespace

TEST(MCPRemote, ConfigurationsWithoutARemoteURL)
{
    MCPServerConfig local { MCPServerConfig::Stdio { "/no/such/server", {}, {} }, {}, true };
    auto store = std::make_shared<InMemorySecretStore>();
    EXPECT_EQ(MCPRemote::serverURL(http("https://a.example/mcp")).text(), "https://a.example/mcp");
    // The secure rule is the connection's, not this one's.
    EXPECT_EQ(MCPRemote::serverURL(http("http://a.example/mcp")).text(), "http://a.example/mcp");
    try {
        // A stdio configuration has no URL, so login throws before the user agent, which is null
        // here, is ever used.
        MCPRemote::login(local, store, nullptr);
        FAIL();
    } catch (const MCPRemote::RemoteError& error) {
        EXPECT_EQ(error.description(), "Esse servidor é local (stdio) e não usa login.");
    }
    try {
        MCPRemote::login(http("not a url"), store, nullptr);
        FAIL();
    } catch (const MCPRemote::RemoteError& error) {
        EXPECT_EQ(error, MCPRemote::RemoteError::badURL("not a url"));
        EXPECT_EQ(error.description(), "Endereço de servidor inválido: not a url");
    }
    EXPECT_FALSE(MCPRemote::isSignedIn(local, *store));
    EXPECT_NO_THROW(MCPRemote::logout(local, store));
    EXPECT_EQ(MCPRemote::check(http("not a url"), store), MCPServerStatus::failed("invalid URL: not a url"));
    // Checking a stdio configuration tries to launch its command, and the failure names the
    // missing path.
    auto launched = MCPRemote::check(local, store);
    EXPECT_EQ(launched.kind, MCPServerStatus::Kind::failed);
    EXPECT_NE(launched.text.find("/no/such/server"), std::string::npos) << launched.text;
}

TEST(MCPRemote, SignInsAreKeptPerURLAsWritten)
{
    auto store = std::make_shared<InMemorySecretStore>();
    // expiresAt of 1 is long past, yet isSignedIn below still reports true, so it does not check
    // expiry.
    store->write("{\"accessToken\":\"x\",\"expiresAt\":1}", "mcp-oauth|https://a.example/mcp");
    EXPECT_TRUE(MCPRemote::isSignedIn(http("https://a.example/mcp"), *store));
    // A trailing slash makes a different key: that record is neither found here nor removed by its
    // logout.
    EXPECT_FALSE(MCPRemote::isSignedIn(http("https://a.example/mcp/"), *store));
    MCPRemote::logout(http("https://a.example/mcp/"), store);
    EXPECT_TRUE(MCPRemote::isSignedIn(http("https://a.example/mcp"), *store));
    MCPRemote::logout(http("https://a.example/mcp"), store);
    EXPECT_FALSE(MCPRemote::isSignedIn(http("https://a.example/mcp"), *store));
}
