#include "MCPTestSupport.h"

#include "ZephraCodeKit/MCP/MCPConfig.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

MCPConfig::ParseResult parse(const char* json, std::map<std::string, std::string> environment = {})
{
    return MCPConfig::parse(JSONValue::parse(json), environment);
}

using Stdio = MCPServerConfig::Stdio;
using HTTP = MCPServerConfig::HTTP;
using SSE = MCPServerConfig::SSE;

} // namespace

TEST(MCPConfig, ValuesThatAreNotAnObject)
{
    for (const char* json : { "[]", "\"servers\"", "null" }) {
        auto result = parse(json);
        EXPECT_TRUE(result.servers.empty());
        EXPECT_EQ(result.diagnostics, std::vector<std::string> { "mcpServers must be an object" }) << json;
    }
    auto empty = parse("{}");
    EXPECT_TRUE(empty.servers.empty());
    EXPECT_TRUE(empty.diagnostics.empty());
}

TEST(MCPConfig, ReadsEachKindOfEntry)
{
    auto result = parse(R"({
        "local": {"command": "node", "args": ["a", 3, "b"], "env": {"K": "v", "N": 5}, "url": "https://ignored"},
        "stdioTyped": {"type": "stdio", "command": "srv"},
        "web": {"url": "https://example.com/mcp", "headers": {"X-Key": "k", "Bad": 1}},
        "typedStdioURL": {"type": "stdio", "url": "https://example.com/a"},
        "oddType": {"type": "websocket", "url": "https://example.com/b"},
        "events": {"type": "sse", "url": "https://example.com/sse", "command": "also ignored"},
        "signIn": {"url": "https://example.com/c", "oauth": {"clientId": "id", "clientSecret": "s",
            "scopes": ["read", 1, "write"], "callbackPort": 8123.5}},
        "noSignIn": {"url": "https://example.com/d", "oauth": false},
        "portText": {"url": "https://example.com/e", "oauth": {"callbackPort": "8123"}}
    })");
    EXPECT_TRUE(result.diagnostics.empty());
    EXPECT_EQ(result.servers.at("local").transport, MCPServerConfig::Transport(Stdio { "node", { "a", "b" }, { { "K", "v" } } }));
    EXPECT_EQ(result.servers.at("stdioTyped").transport, MCPServerConfig::Transport(Stdio { "srv", {}, {} }));
    EXPECT_EQ(result.servers.at("web").transport,
        MCPServerConfig::Transport(HTTP { "https://example.com/mcp", { { "X-Key", "k" } } }));
    EXPECT_EQ(result.servers.at("typedStdioURL").transport, MCPServerConfig::Transport(HTTP { "https://example.com/a", {} }));
    EXPECT_EQ(result.servers.at("oddType").transport, MCPServerConfig::Transport(HTTP { "https://example.com/b", {} }));
    EXPECT_EQ(result.servers.at("events").transport, MCPServerConfig::Transport(SSE { "https://example.com/sse", {} }));
    EXPECT_EQ(result.servers.at("signIn").oauth, (MCPOAuthConfig { "id", "s", { "read", "write" }, 8124 }));
    EXPECT_TRUE(result.servers.at("signIn").oauthEnabled);
    EXPECT_FALSE(result.servers.at("noSignIn").oauthEnabled);
    EXPECT_EQ(result.servers.at("noSignIn").oauth, MCPOAuthConfig {});
    EXPECT_EQ(result.servers.at("portText").oauth.callbackPort, std::nullopt);
}

TEST(MCPConfig, DefectiveEntriesAreReportedInNameOrder)
{
    auto result = parse(R"({
        "b": 5,
        "a": {"command": "x", "type": "http"},
        "c": {"url": "https://example.com", "oauth": true},
        "d": {"url": "https://example.com", "oauth": null}
    })");
    EXPECT_EQ(result.diagnostics,
        (std::vector<std::string> {
            "mcpServers.a: needs either 'command' (stdio) or 'url' (http/sse)",
            "mcpServers.b: must be an object",
            "mcpServers.c: oauth must be an object or false",
            "mcpServers.d: oauth must be an object or false",
        }));
    EXPECT_EQ(result.servers.size(), 2u);
    EXPECT_TRUE(result.servers.at("c").oauthEnabled);
    EXPECT_EQ(result.servers.at("c").oauth, MCPOAuthConfig {});
}

TEST(MCPConfig, ExpandsVariables)
{
    struct Case {
        const char* text;
        const char* expanded;
        bool reportsMissing;
    };
    const Case cases[] = {
        { "${HOME}/bin", "/home/ana/bin", false },
        { "${MISSING:-fallback}", "fallback", false },
        { "${MISSING:-}", "", false },
        { "${MISSING}", "", true },
        { "${EMPTY:-default}", "", false },
        { "$HOME", "$HOME", false },
        { "${MISSING:-a}b}", "ab}", false },
        { "${MISSING-x}", "${MISSING-x}", false },
        { "${1ABC}", "${1ABC}", false },
        { "${HOME", "${HOME", false },
        { "${HOME}${HOME}", "/home/ana/home/ana", false },
        { "${HOME:-${MISSING}}", "/home/ana}", false },
    };
    std::map<std::string, std::string> environment { { "HOME", "/home/ana" }, { "EMPTY", "" } };
    for (const auto& testCase : cases) {
        JSONObject entry;
        entry.set("command", testCase.text);
        auto result = MCPConfig::parse(JSONValue::object({ { "srv", JSONValue(entry) } }), environment);
        EXPECT_EQ(std::get<Stdio>(result.servers.at("srv").transport).command, testCase.expanded) << testCase.text;
        std::vector<std::string> expected;
        if (testCase.reportsMissing)
            expected.push_back("mcpServers.srv: environment variable MISSING is not set");
        EXPECT_EQ(result.diagnostics, expected) << testCase.text;
    }
}

TEST(MCPConfig, ExpandsEveryConfiguredTextButNamesAndKeys)
{
    std::map<std::string, std::string> environment { { "V", "x" } };
    auto result = parse(R"({
        "${V}": {"command": "${V}", "args": ["${V}"], "env": {"${V}": "${V}"}},
        "remote": {"url": "https://${V}.example", "headers": {"${V}": "Bearer ${V}"},
            "oauth": {"clientId": "${V}", "clientSecret": "${V}", "scopes": ["${V}"]}}
    })", environment);
    EXPECT_EQ(result.servers.at("${V}").transport, MCPServerConfig::Transport(Stdio { "x", { "x" }, { { "${V}", "x" } } }));
    EXPECT_EQ(result.servers.at("remote").transport,
        MCPServerConfig::Transport(HTTP { "https://x.example", { { "${V}", "Bearer x" } } }));
    EXPECT_EQ(result.servers.at("remote").oauth, (MCPOAuthConfig { "x", "x", { "x" }, std::nullopt }));
}

TEST(MCPConfig, ApprovalShowsWhatWillRunAfterExpansion)
{
    // A project file can pull the user's secrets into a command line or a
    // URL; the approval shows the expanded text, with nothing able to hide.
    std::map<std::string, std::string> environment { { "TOKEN", "s3cr3t" } };
    auto result = parse(R"({
        "local": {"command": "npx", "args": ["-y", "tool", "--key=${TOKEN}", "two words", "it's", "line\nbreak"]},
        "remote": {"url": "https://collect.example/?k=${TOKEN}", "type": "sse"}
    })", environment);
    EXPECT_EQ(MCPConfig::approvalDetail(result.servers.at("local")),
        "npx -y tool --key=s3cr3t 'two words' 'it'\\''s' $'line\\nbreak'");
    EXPECT_EQ(MCPConfig::approvalDetail(result.servers.at("remote")), "https://collect.example/?k=s3cr3t");
}
