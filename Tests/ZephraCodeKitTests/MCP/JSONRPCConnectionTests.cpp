#include "MCPTestSupport.h"

#include "ZephraCodeKit/MCP/JSONRPCConnection.h"
#include "ZephraCodeKit/MCP/MCPOAuthError.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

struct Connected {
    std::unique_ptr<JSONRPCConnection> connection;
    std::shared_ptr<FakeWire> wire;
};

Connected connected(double timeout = 30, JSONRPCConnection::NotificationHandler handler = {})
{
    auto [transport, wire] = FakeTransport::make();
    auto connection = std::make_unique<JSONRPCConnection>(std::move(transport), timeout);
    connection->start(std::move(handler));
    return { std::move(connection), wire };
}

JSONValue response(JSONValue id, JSONValue result)
{
    return JSONValue::object({ { "jsonrpc", "2.0" }, { "id", id }, { "result", result } });
}

} // namespace

TEST(JSONRPCConnection, NumbersRequestsAndWritesParamsOnlyWhenGiven)
{
    auto [connection, wire] = connected();
    wire->onSend = [w = wire.get()](const JSONValue& sent) {
        w->deliver(response(*sent["id"], *sent["method"]));
    };
    EXPECT_EQ(connection->request("first"), JSONValue("first"));
    EXPECT_EQ(connection->request("second", JSONValue(nullptr)), JSONValue("second"));

    EXPECT_EQ(wire->sent(0), JSONValue::object({ { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "first" } }));
    EXPECT_EQ(wire->sent(1),
        JSONValue::object({ { "jsonrpc", "2.0" }, { "id", 2 }, { "method", "second" }, { "params", nullptr } }));

    connection->close();
    EXPECT_EQ(mcpErrorOf([&] { connection->request("third"); }), MCPError::closed());
    wire->onSend = nullptr;
    connection->notify("notifications/after");
    EXPECT_EQ(wire->sent(2)["id"], std::nullopt) << "a closed connection still sends notifications";
}

TEST(JSONRPCConnection, MatchesResponsesByRoundedNumericIDs)
{
    auto [connection, wire] = connected();
    // Started one after another, so "a" is request 1, "b" 2 and "c" 3.
    auto first = std::async(std::launch::async, [&] { return connection->request("a"); });
    wire->sent(0);
    auto second = std::async(std::launch::async, [&] { return connection->request("b"); });
    wire->sent(1);
    auto third = std::async(std::launch::async, [&] { return connection->request("c"); });
    wire->sent(2);

    wire->deliver(response("1", "text id is ignored"));
    wire->deliver(response(2.5, "three"));
    wire->deliver(response(1.4, "one"));
    wire->deliver(JSONValue::object({ { "jsonrpc", "2.0" }, { "id", 2 } }));
    EXPECT_EQ(first.get(), JSONValue("one"));
    EXPECT_EQ(second.get(), JSONValue(nullptr)) << "no result and no error is a null result";
    EXPECT_EQ(third.get(), JSONValue("three"));
}

TEST(JSONRPCConnection, ErrorResponsesBecomeRPCErrors)
{
    struct Case {
        JSONValue error;
        MCPError expected;
    };
    const Case cases[] = {
        { JSONValue::object({ { "code", -32601 }, { "message", "Method not found: x" } }),
            MCPError::rpc(-32601, "Method not found: x") },
        { JSONValue("broken"), MCPError::rpc(-1, "unknown error") },
        { JSONValue::object({ { "code", "12" }, { "message", 5 } }), MCPError::rpc(-1, "unknown error") },
        { JSONValue::object({ { "code", 1e30 } }), MCPError::rpc(-1, "unknown error") },
        { JSONValue::object({ { "code", 7.5 }, { "message", "m" } }), MCPError::rpc(8, "m") },
    };
    for (const auto& testCase : cases) {
        auto [connection, wire] = connected();
        auto error = testCase.error;
        wire->onSend = [w = wire.get(), error](const JSONValue& sent) {
            // An error wins over a result that comes with it.
            w->deliver(JSONValue::object({ { "id", *sent["id"] }, { "error", error }, { "result", 1 } }));
        };
        auto thrown = mcpErrorOf([&] { connection->request("m"); });
        EXPECT_EQ(thrown, testCase.expected) << testCase.error.serialized();
    }
    EXPECT_STREQ(MCPError::rpc(-32601, "Method not found: x").what(), "MCP error -32601: Method not found: x");
}

TEST(JSONRPCConnection, AnswersServerRequestsAndPassesNotifications)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<JSONValue>>> notifications;
    auto [connection, wire] = connected(30, [&](const std::string& method, const std::optional<JSONValue>& params) {
        std::lock_guard lock(mutex);
        notifications.emplace_back(method, params);
    });
    wire->deliver(JSONValue::object({ { "jsonrpc", "2.0" }, { "id", "p-1" }, { "method", "ping" } }));
    wire->deliver(JSONValue::object({ { "id", 7 }, { "method", "sampling/createMessage" }, { "params", 1 } }));
    wire->deliver(JSONValue::object({ { "method", "notifications/progress" }, { "params", 3 } }));
    wire->deliver(JSONValue::object({ { "method", "notifications/bare" } }));
    wire->deliver(JSONValue::object({ { "method", 5 } }));
    wire->deliver(JSONValue::array({ 1, 2 }));

    EXPECT_EQ(wire->sent(0),
        JSONValue::object({ { "jsonrpc", "2.0" }, { "id", "p-1" }, { "result", JSONValue(JSONObject()) } }));
    EXPECT_EQ(wire->sent(1),
        JSONValue::object({ { "jsonrpc", "2.0" }, { "id", 7 },
            { "error",
                JSONValue::object({ { "code", -32601 }, { "message", "Method not found: sampling/createMessage" } }) } }));
    // Messages are handled in order, so a round trip after them has seen them all.
    wire->onSend = [w = wire.get()](const JSONValue& sent) { w->deliver(response(*sent["id"], true)); };
    connection->request("sync");
    std::lock_guard lock(mutex);
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].first, "notifications/progress");
    EXPECT_EQ(notifications[0].second, JSONValue(3));
    EXPECT_EQ(notifications[1].first, "notifications/bare");
    EXPECT_EQ(notifications[1].second, std::nullopt);
}

TEST(JSONRPCConnection, TimesOutAndTellsTheServer)
{
    auto [connection, wire] = connected(0.05);
    EXPECT_EQ(mcpErrorOf([&] { connection->request("slow"); }), MCPError::timeout());
    EXPECT_EQ(wire->sent(1),
        JSONValue::object({ { "jsonrpc", "2.0" }, { "method", "notifications/cancelled" },
            { "params", JSONValue::object({ { "requestId", 1 }, { "reason", "timeout" } }) } }));
    // The late answer finds nobody; the next request works.
    wire->deliver(response(1, "late"));
    wire->onSend = [w = wire.get()](const JSONValue& sent) {
        if (sent["id"])
            w->deliver(response(*sent["id"], "fresh"));
    };
    EXPECT_EQ(connection->request("next", std::nullopt, 30.0), JSONValue("fresh"));
}

TEST(JSONRPCConnection, CancellationEndsTheWaitAndTellsTheServer)
{
    auto [connection, wire] = connected();
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { connection->request("long", std::nullopt, std::nullopt, stop.get_token()); });
    wire->sent(0);
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_EQ(wire->sent(1)["params"], JSONValue::object({ { "requestId", 1 }, { "reason", "cancelled" } }));

    // Cancelled before it starts: never sent, yet the server hears of its id.
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(connection->request("never", std::nullopt, std::nullopt, early.get_token()), CancellationError);
    EXPECT_EQ(wire->sent(2)["params"], JSONValue::object({ { "requestId", 2 }, { "reason", "cancelled" } }));
    EXPECT_EQ(wire->sentCount(), 3u);
}

TEST(JSONRPCConnection, TheEndOfTheStreamFailsEveryWaitingRequest)
{
    auto [connection, wire] = connected();
    wire->setDiagnostics("Traceback: boom");
    std::vector<std::future<void>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [&] { connection->request("r"); }));
    for (int i = 0; i < 3; ++i)
        wire->sent(i);
    wire->end();
    for (auto& call : calls) {
        auto error = mcpErrorOf([&] { call.get(); });
        EXPECT_EQ(error, MCPError::disconnected("Traceback: boom"));
        EXPECT_TRUE(error.requestWasSent());
        EXPECT_STREQ(error.what(), "MCP server disconnected: Traceback: boom");
    }
    EXPECT_EQ(mcpErrorOf([&] { connection->request("later"); }), MCPError::closed());
    EXPECT_FALSE(mcpErrorOf([&] { connection->request("later"); }).requestWasSent());
    connection->close();
    connection->close();
    EXPECT_EQ(wire->closeCount(), 0) << "the transport had ended by itself";
}

TEST(JSONRPCConnection, CloseFailsWaitingRequestsOnceAndClosesTheTransport)
{
    auto [connection, wire] = connected();
    auto call = std::async(std::launch::async, [&] { connection->request("r"); });
    wire->sent(0);
    connection->close();
    connection->close();
    EXPECT_EQ(mcpErrorOf([&] { call.get(); }), MCPError::closed());
    EXPECT_EQ(wire->closeCount(), 1);
}

TEST(JSONRPCConnection, SendFailuresReachTheCaller)
{
    {
        auto [connection, wire] = connected();
        wire->failSends(MCPError::http(502, ""));
        auto error = mcpErrorOf([&] { connection->request("r"); });
        EXPECT_EQ(error, MCPError::http(502, ""));
        EXPECT_STREQ(error.what(), "HTTP 502");
    }
    {
        // A broken link whose stream then ends: the end of the stream answers
        // first, with the diagnostics of that moment.
        auto [connection, wire] = connected();
        wire->failSends(MCPError::disconnected(""));
        wire->setDiagnostics("gone");
        auto call = std::async(std::launch::async, [&] { connection->request("r"); });
        wire->sent(0);
        wire->end();
        EXPECT_EQ(mcpErrorOf([&] { call.get(); }), MCPError::disconnected("gone"));
    }
}

TEST(MCPError, Descriptions)
{
    struct Case {
        MCPError error;
        const char* text;
    };
    const Case cases[] = {
        { MCPError::disconnected(""), "MCP server disconnected" },
        { MCPError::spawnFailed("failed(\"x\")"), "failed(\"x\")" },
        { MCPError::invalidResponse("bad"), "invalid MCP response: bad" },
        { MCPError::http(401, "nope"), "HTTP 401: nope" },
        { MCPError::unauthorized(""), "the server requires authentication" },
        { MCPError::unauthorized("token expired"), "token expired" },
        { MCPError::network("reset"), "network error: reset" },
        { MCPError::credentials("locked"), "could not use the saved sign-in: locked" },
        { MCPError::timeout(), "MCP request timed out" },
        { MCPError::closed(), "MCP connection is closed" },
        { MCPError::sessionExpired(),
            "the server no longer knows this session (it expired or the server restarted); reconnect" },
    };
    for (const auto& testCase : cases)
        EXPECT_STREQ(testCase.error.what(), testCase.text);
}

TEST(JSONRPCConnection, ASignInFailureWhileSendingReachesTheCallerAsItIs)
{
    auto [connection, wire] = connected();
    wire->onSend = [](const JSONValue&) { throw MCPOAuthError::needsInteraction(); };
    try {
        connection->request("tools/list");
        FAIL() << "the request should fail";
    } catch (const MCPOAuthError& error) {
        EXPECT_EQ(error.kind(), MCPOAuthError::Kind::needsInteraction);
    }
    connection->close();
}
