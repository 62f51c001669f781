#include "RemoteTestSupport.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;
namespace Discovery = zephra::MCPOAuthDiscovery;

namespace {

ScriptedReply document(const JSONValue& body)
{
    return ScriptedReply { 200, "application/json", {}, { body.serialized() } };
}

std::vector<std::string> paths(const StandInServer& server)
{
    std::vector<std::string> result;
    for (const auto& request : server.requests())
        result.push_back(request.path);
    return result;
}

} // namespace

TEST(MCPOAuthDiscovery, ChallengeParameters)
{
    struct Case {
        std::optional<std::string> challenge;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        { R"(Bearer resource_metadata="https://a.example/m", scope="x")", "https://a.example/m" },
        { "Bearer resource_metadata=https://a.example/m, scope=x", "https://a.example/m" },
        { "bearer RESOURCE_METADATA = \"https://a.example/m\"", "https://a.example/m" },
        { R"(Bearer resource_metadata="")", "" },
        { R"(Bearer x_resource_metadata="no", resource_metadata="yes")", "yes" },
        { R"(Basic realm="r", Bearer resource_metadata="https://a.example/m")", std::nullopt },
        { R"( Bearer resource_metadata="https://a.example/m")", std::nullopt },
        { "Bearer scope=\"read\"", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(Discovery::parameter("resource_metadata", testCase.challenge), testCase.expected)
            << testCase.challenge.value_or("<none>");
    EXPECT_EQ(Discovery::parameter("scope", R"(Bearer error="x", scope="a b")"), "a b");

    // Names compare ASCII case-insensitively on the header's own bytes: Unicode
    // lower-casing changes lengths (U+023A grows, the Kelvin sign shrinks), and
    // offsets found in such a copy point past or before the right place.
    std::string growing;
    for (int i = 0; i < 200; ++i)
        growing += "\u023A";
    EXPECT_EQ(Discovery::parameter("resource_metadata", "Bearer x=\"" + growing + "\", resource_metadata=\"https://r/m\""),
        "https://r/m");
    EXPECT_EQ(Discovery::parameter("resource_metadata", "Bearer x=\"" + growing + "\""), std::nullopt);
    std::string kelvins;
    for (int i = 0; i < 30; ++i)
        kelvins += "\u212A";
    EXPECT_EQ(Discovery::parameter("resource_metadata", "Bearer k=\"" + kelvins + "\", resource_metadata=\"https://r/m\""),
        "https://r/m");
    // The Kelvin sign lower-cases to "k", yet it is no "k" of a name.
    EXPECT_EQ(Discovery::parameter("k", "Bearer \u212A=1, k=2"), "2");

    // Only secure addresses are followed.
    EXPECT_EQ(Discovery::resourceMetadataURL(R"(Bearer resource_metadata="http://evil.example/m")"), std::nullopt);
    EXPECT_EQ(Discovery::resourceMetadataURL(R"(Bearer resource_metadata="")"), std::nullopt);
    EXPECT_EQ(Discovery::resourceMetadataURL(R"(Bearer resource_metadata="http://localhost:8/m")"),
        URL::parse("http://localhost:8/m"));
}

TEST(MCPOAuthDiscovery, SecureRuleAndOrigin)
{
    const std::vector<std::pair<std::string, bool>> secure = {
        { "https://example.com/x", true },
        { "http://localhost:9/x", true },
        { "http://127.0.0.1/x", true },
        { "http://[::1]:3000/x", true },
        { "http://127.0.0.2/x", false },
        { "http://example.com/x", false },
        { "ftp://localhost/x", false },
    };
    for (const auto& [text, expected] : secure)
        EXPECT_EQ(Discovery::isSecure(*URL::parse(text)), expected) << text;

    EXPECT_EQ(Discovery::origin(*URL::parse("https://user@example.com:443/a/b?q#f")), "https://example.com:443");
    EXPECT_EQ(Discovery::origin(*URL::parse("https://example.com/a")), "https://example.com");
    // The host in its encoded form: the parser decodes "a%2541" to "a%41",
    // which as text would name "aa". Whatever the host, the origin names it.
    const std::pair<std::string, std::optional<std::string>> origins[] = {
        { "https://a%2541/x", "https://a%2541" },
        { "https://b%7f/", "https://b%7F" },
        { "HTTPS://Example.COM:8443/a", "https://example.com:8443" },
        { "http://[::1]:9/x", "http://[::1]:9" },
        { "https://caf\xC3\xA9.example/", "https://caf%C3%A9.example" },
        { "file:///tmp/x", std::nullopt },
    };
    for (const auto& [text, expected] : origins) {
        auto url = URL::parse(text);
        ASSERT_TRUE(url) << text;
        auto origin = Discovery::origin(*url);
        EXPECT_EQ(origin, expected) << text;
        if (!origin)
            continue;
        auto parsed = URL::parse(*origin);
        ASSERT_TRUE(parsed) << *origin;
        EXPECT_EQ(parsed->host(), url->host()) << text;
        EXPECT_EQ(parsed->port(), url->port()) << text;
    }
}

TEST(MCPOAuthDiscovery, ProtectedResourceCandidatesInOrder)
{
    StandInServer server;
    HTTPClient client;
    std::string base = server.baseURL();
    // Nothing anywhere: the challenge's URL, then below the path, then the root.
    auto none = Discovery::protectedResource(*URL::parse(base + "api/mcp/?x=1"),
        "Bearer resource_metadata=\"" + base + "meta\"", client);
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(paths(server), (std::vector<std::string> { "/meta", "/.well-known/oauth-protected-resource/api/mcp",
                                 "/.well-known/oauth-protected-resource" }));

    // A document without usable servers is skipped like a missing one.
    server.enqueue("/.well-known/oauth-protected-resource/api/mcp",
        document(JSONValue::object({ { "authorization_servers", JSONValue::array({ 1, "not a url" }) } })));
    server.enqueue("/.well-known/oauth-protected-resource",
        document(JSONValue::object({ { "authorization_servers", JSONValue::array({ 1, "https://as.example/t", "https://b.example" }) },
            { "resource", base + "api/mcp" }, { "scopes_supported", JSONValue::array({ "read", 2, "write" }) } })));
    auto found = Discovery::protectedResource(*URL::parse(base + "api/mcp"), std::nullopt, client);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->authorizationServers,
        (std::vector<URL> { *URL::parse("https://as.example/t"), *URL::parse("https://b.example") }));
    EXPECT_EQ(found->resource, URL::parse(base + "api/mcp"));
    EXPECT_EQ(found->scopesSupported, (std::vector<std::string> { "read", "write" }));
}

TEST(MCPOAuthDiscovery, ResourceMustNameThisServer)
{
    auto resource = [](const char* text) {
        return Discovery::ProtectedResource { { *URL::parse("https://as.example") }, URL::parse(text), {} };
    };
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        { "https://api.example/mcp", "https://api.example/mcp", true },
        { "https://api.example/mcp/", "https://api.example/mcp", true },
        { "https://api.example", "https://api.example/mcp", true },
        { "https://api.example/mcp", "https://api.example/mcp/tools", true },
        { "https://api.example/mc", "https://api.example/mcp", false },
        { "https://api.example/other", "https://api.example/mcp", false },
        { "https://evil.example/mcp", "https://api.example/mcp", false },
        { "https://api.example:8443/mcp", "https://api.example/mcp", false },
        { "http://api.example/mcp", "https://api.example/mcp", false },
    };
    for (const auto& [named, server, expected] : cases)
        EXPECT_EQ(Discovery::resourceMatches(resource(named), *URL::parse(server)), expected) << named << " for " << server;
    EXPECT_TRUE(Discovery::resourceMatches({ { *URL::parse("https://as.example") }, std::nullopt, {} },
        *URL::parse("https://api.example/mcp")));
}

TEST(MCPOAuthDiscovery, AuthorizationServerChecksAndDefaults)
{
    {
        // Three misses give the defaults below the origin.
        StandInServer server;
        HTTPClient client; // goes first, so the server has no open connection to wait for
        std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
        auto found = Discovery::authorizationServer(*URL::parse(origin + "/tenant1"), client);
        EXPECT_EQ(paths(server), (std::vector<std::string> { "/.well-known/oauth-authorization-server/tenant1",
                                     "/.well-known/openid-configuration/tenant1",
                                     "/tenant1/.well-known/openid-configuration" }));
        EXPECT_EQ(found.authorizationEndpoint, *URL::parse(origin + "/authorize"));
        EXPECT_EQ(found.tokenEndpoint, *URL::parse(origin + "/token"));
        EXPECT_EQ(found.registrationEndpoint, URL::parse(origin + "/register"));
        EXPECT_TRUE(found.scopesSupported.empty());
    }
    struct Case {
        const char* name;
        std::function<JSONValue(const std::string& origin)> document;
        std::function<std::optional<MCPOAuthError>(const std::string& origin)> expected;
    };
    auto base = [](const std::string& origin) {
        return JSONObject { { "issuer", origin + "/" }, { "authorization_endpoint", origin + "/auth" },
            { "token_endpoint", origin + "/tok" } };
    };
    auto with = [&](std::string key, JSONValue value) {
        return [=](const std::string& origin) {
            auto object = base(origin);
            object.set(key, value);
            return JSONValue(object);
        };
    };
    auto fine = [](const std::string&) { return std::optional<MCPOAuthError>(); };
    const std::vector<Case> cases = {
        { "issuer with a trailing slash", with("code_challenge_methods_supported", JSONValue::array({ "plain", "S256" })), fine },
        { "issuer in other letters",
            [&](const std::string& origin) {
                auto object = base(origin);
                object.set("issuer", "HTTP://127.0.0.1:" + origin.substr(origin.rfind(':') + 1));
                return JSONValue(object);
            },
            [](const std::string& origin) {
                return std::optional(MCPOAuthError::issuerMismatch(origin, "HTTP://127.0.0.1:" + origin.substr(origin.rfind(':') + 1)));
            } },
        { "no S256", with("code_challenge_methods_supported", JSONValue::array({ "plain", "s256" })),
            [](const std::string&) { return std::optional(MCPOAuthError::pkceUnsupported()); } },
        { "empty method list", with("code_challenge_methods_supported", JSONValue::array({})),
            [](const std::string&) { return std::optional(MCPOAuthError::pkceUnsupported()); } },
        { "token endpoint in the clear", with("token_endpoint", "http://as.example/token"),
            [](const std::string&) { return std::optional(MCPOAuthError::insecureEndpoint("http://as.example/token")); } },
        { "relative authorization endpoint", with("authorization_endpoint", "/authorize"),
            [](const std::string&) { return std::optional(MCPOAuthError::insecureEndpoint("/authorize")); } },
    };
    for (const auto& testCase : cases) {
        StandInServer server;
        HTTPClient client;
        std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
        server.enqueue("/.well-known/oauth-authorization-server", document(testCase.document(origin)));
        // A usable later candidate never makes up for a failed check.
        server.enqueue("/.well-known/openid-configuration", document(JSONValue(base(origin))));
        auto expected = testCase.expected(origin);
        try {
            auto found = Discovery::authorizationServer(*URL::parse(origin), client);
            EXPECT_FALSE(expected) << testCase.name;
            EXPECT_EQ(found.authorizationEndpoint, *URL::parse(origin + "/auth")) << testCase.name;
            EXPECT_EQ(found.registrationEndpoint, std::nullopt) << testCase.name;
        } catch (const MCPOAuthError& error) {
            ASSERT_TRUE(expected) << testCase.name << ": " << error.description();
            EXPECT_EQ(error, *expected) << testCase.name << ": " << error.description();
        }
        EXPECT_EQ(server.requests().size(), 1u) << testCase.name;
    }
}
