/*
 * Exercises the HTTP connector through MCPManager against real Node peers. The reference
 * "everything" server runs over both streamable HTTP and SSE. The SDK's example server is
 * restarted under a live session. The last test uses servers that are unreachable or use plain
 * http on a non-loopback host. run looks up a tool by its full name and runs it. startRemote
 * builds a manager for one remote server with a 30-second connect timeout and a connector around
 * an optional secret store. Tests skip when their peer script is not installed, and the last one
 * needs none.
 */
#include "RemoteTestSupport.h"
#include "ZephraCodeKit/MCP/MCPHTTPConnector.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

#include <gtest/gtest.h>

#include <future>

using namespace zephra;
using namespace zephra::testing;

namespace {

// The name must include the "mcp__<server>__" prefix. A missing tool throws, which fails the
// calling test.
ToolOutput run(const MCPManager& manager, const std::string& name, JSONValue input)
{
    ToolContext context(std::filesystem::current_path());
    for (const auto& tool : manager.tools()) {
        if (tool->name() == name)
            return tool->run(input, context, {});
    }
    throw std::runtime_error("no tool " + name);
}

// The store may be null; none of these peers asks for a sign-in.
std::shared_ptr<MCPManager> startRemote(const std::string& name, const MCPServerConfig& config,
    std::shared_ptr<SecretStore> store = nullptr)
{
    MCPManager::StartOptions options;
    options.workingDirectory = std::filesystem::current_path();
    options.connectTimeout = 30;
    options.remote = std::make_shared<MCPHTTPConnector>(std::move(store), std::make_shared<HTTPClient>());
    return MCPManager::start({ { name, config } }, options);
}

} // namespace

TEST(MCPRemotePeer, EverythingServerOverBothHTTPTransports)
{
    if (!std::filesystem::exists(everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    struct Mode {
        const char* argument;
        const char* path;
        bool sse;
    };
    // Each transport gets its own peer on a fresh port, with the path that mode serves.
    for (const auto& mode : { Mode { "streamableHttp", "/mcp", false }, Mode { "sse", "/sse", true } }) {
        int port = freeLoopbackPort();
        NodePeer peer(everythingServer(), { mode.argument }, { "PORT=" + std::to_string(port) }, { port });
        std::string url = "http://127.0.0.1:" + std::to_string(port) + mode.path;
        MCPServerConfig config;
        if (mode.sse)
            config.transport = MCPServerConfig::SSE { url, { { "X-Test", "1" } } };
        else
            config.transport = MCPServerConfig::HTTP { url, { { "X-Test", "1" } } };
        auto manager = startRemote("everything", config);
        auto status = manager->statuses().at("everything");
        ASSERT_EQ(status.kind, MCPServerStatus::Kind::connected) << mode.argument << ": " << status.text << "\n"
                                                                 << peer.output();
        EXPECT_GT(status.toolCount, 5);
        // The remote server is expected to report process ID 0.
        EXPECT_EQ(manager->processIDs(), std::vector<std::int32_t> { 0 });
        EXPECT_EQ(run(*manager, "mcp__everything__echo", JSONValue::object({ { "message", "hi" } })),
            ToolOutput("Echo: hi", false))
            << mode.argument;
        // Several calls at once share the connection.
        std::vector<std::future<ToolOutput>> calls;
        for (int i = 0; i < 8; ++i) {
            // i is captured by value because the loop variable changes. The manager is captured by
            // reference, which holds because every future is read before shutdown.
            calls.push_back(std::async(std::launch::async, [&, i] {
                return run(*manager, "mcp__everything__echo", JSONValue::object({ { "message", std::to_string(i) } }));
            }));
        }
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(calls[i].get(), ToolOutput("Echo: " + std::to_string(i), false)) << mode.argument;
        manager->shutdown();
    }
}

TEST(MCPRemotePeer, StreamableHTTPServerRestartIsReconnected)
{
    std::string script = peerModule("@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
    if (!std::filesystem::exists(script))
        GTEST_SKIP() << "the MCP SDK is not installed";
    int port = freeLoopbackPort();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    // The restart reuses the same port, so the configured URL stays valid.
    auto start = [&] {
        return std::make_unique<NodePeer>(script, std::vector<std::string> {},
            std::vector<std::string> { "MCP_PORT=" + std::to_string(port) }, std::vector<int> { port });
    };
    auto peer = start();
    auto manager = startRemote("sdk", MCPServerConfig { MCPServerConfig::HTTP { url, {} }, {}, true });
    ASSERT_EQ(manager->statuses().at("sdk").kind, MCPServerStatus::Kind::connected) << manager->statuses().at("sdk").text;
    auto greet = [&](const std::string& name) {
        return run(*manager, "mcp__sdk__greet", JSONValue::object({ { "name", name } }));
    };
    EXPECT_EQ(greet("one"), ToolOutput("Hello, one!", false));
    // The new server does not know the old session (404): the link reconnects.
    peer.reset();
    peer = start();
    EXPECT_EQ(greet("two"), ToolOutput("Hello, two!", false));
    manager->shutdown();
}

TEST(MCPRemotePeer, UnreachableAndRefusingServers)
{
    int port = freeLoopbackPort();
    // The port was free and nothing listens on it, so the connection fails with a network error.
    auto closed = startRemote("gone", MCPServerConfig { MCPServerConfig::HTTP { "http://127.0.0.1:" + std::to_string(port) + "/mcp", {} }, {}, true });
    auto status = closed->statuses().at("gone");
    EXPECT_EQ(status.kind, MCPServerStatus::Kind::failed);
    EXPECT_TRUE(status.text.starts_with("network error: ")) << status.text;

    // A plain-http URL on a non-loopback host is refused before any connection, and the message
    // quotes the URL.
    auto insecure = startRemote("far", MCPServerConfig { MCPServerConfig::SSE { "http://example.com/sse", {} }, {}, true });
    EXPECT_EQ(insecure->statuses().at("far"),
        MCPServerStatus::failed("remote MCP servers must use https (http://example.com/sse)"));
}
