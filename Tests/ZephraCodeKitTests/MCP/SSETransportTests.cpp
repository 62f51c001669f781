#include "RemoteTestSupport.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/MCP/SSETransport.h"

#include <gtest/gtest.h>

#include <future>

using namespace zephra;
using namespace zephra::testing;

namespace {

JSONValue message(int id)
{
    return JSONValue::object({ { "jsonrpc", "2.0" }, { "id", id }, { "result", JSONObject() } });
}

ScriptedReply stream(std::vector<std::string> chunks, double stall = 60)
{
    ScriptedReply reply { 200, "text/event-stream", {}, std::move(chunks) };
    reply.stallAfterChunks = stall;
    return reply;
}

std::string endpoint(const std::string& data)
{
    return "event: endpoint\ndata: " + data + "\n\n";
}

struct Fixture {
    StandInServer server;
    std::shared_ptr<ScriptedAuthProvider> auth = std::make_shared<ScriptedAuthProvider>();
    std::unique_ptr<SSETransport> transport;

    Fixture()
        : transport(std::make_unique<SSETransport>(*URL::parse(server.baseURL() + "sse"),
            std::map<std::string, std::string> { { "X-Team", "blue" } }, auth, std::make_shared<HTTPClient>()))
    {
    }
    ~Fixture()
    {
        server.releaseStalls();
        transport.reset();
    }
    std::optional<JSONValue> next() { return nextWithin(*transport); }
};

} // namespace

TEST(SSETransport, RelativeEndpointGetsMessagesPostedWithCredentials)
{
    Fixture fixture;
    fixture.server.enqueue("/sse",
        stream({ sseData(message(1).serialized()), endpoint("/messages?session=a%20b"),
            sseData("[" + message(2).serialized() + ",3," + message(4).serialized() + "]") }));
    fixture.server.enqueue("/messages", ScriptedReply { 202, "text/plain", {}, { "Accepted" } });
    fixture.transport->start(10, {});
    // A message that came before the endpoint is kept for the reader.
    EXPECT_EQ(fixture.next(), message(1));
    EXPECT_EQ(fixture.next(), message(2));
    EXPECT_EQ(fixture.next(), message(4));
    fixture.transport->send(message(5), {});

    auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer first");
    EXPECT_EQ(requests[0].header("X-Team"), "blue");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/messages");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer first");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].header("Mcp-Session-Id"), std::nullopt);
    EXPECT_EQ(requests[1].json(), message(5));

    fixture.transport->close();
    EXPECT_EQ(fixture.next(), std::nullopt);
}

TEST(SSETransport, EndpointsElsewhereAreRefusedBeforeAnyPost)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& port)> data;
        std::function<std::string(const std::string& port)> message;
    };
    const std::vector<Case> cases = {
        { "another host", [](auto& port) { return "http://evil.example:" + port + "/m"; },
            [](auto& port) {
                return "the endpoint is on another host (evil.example:" + port + ") than the event stream (127.0.0.1:"
                    + port + ")";
            } },
        { "another scheme", [](auto& port) { return "https://127.0.0.1:" + port + "/m"; },
            [](auto& port) {
                return "the endpoint is on another host (127.0.0.1:" + port + ") than the event stream (127.0.0.1:"
                    + port + ")";
            } },
        // Another port on the same host is another server: it gets no token.
        { "another port", [](auto&) { return std::string("http://127.0.0.1:1/m"); },
            [](auto& port) {
                return "the endpoint is on another host (127.0.0.1:1) than the event stream (127.0.0.1:" + port + ")";
            } },
        { "not a URL", [](auto&) { return std::string("http://[bad"); },
            [](auto&) { return std::string("bad endpoint: http://[bad"); } },
    };
    for (const auto& testCase : cases) {
        Fixture fixture;
        std::string port = std::to_string(fixture.server.port());
        fixture.server.enqueue("/sse", stream({ endpoint(testCase.data(port)) }));
        EXPECT_EQ(mcpErrorOf([&] { fixture.transport->start(10, {}); }), MCPError::invalidResponse(testCase.message(port)))
            << testCase.name;
        EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(JSONValue::object({ { "id", 1 } }), {}); }), MCPError::closed());
        EXPECT_EQ(fixture.server.requests().size(), 1u);
    }
}

TEST(SSETransport, StartFailures)
{
    {
        Fixture fixture;
        fixture.server.enqueue("/sse", stream({ ":hello\n\n" }));
        EXPECT_EQ(mcpErrorOf([&] { fixture.transport->start(0.3, {}); }), MCPError::timeout());
    }
    {
        Fixture fixture;
        fixture.server.enqueue("/sse", stream({ sseData(message(1).serialized()) }, 0));
        EXPECT_EQ(mcpErrorOf([&] { fixture.transport->start(10, {}); }), MCPError::disconnected(""));
    }
    {
        Fixture fixture;
        fixture.server.enqueue("/sse", ScriptedReply { 500, "text/plain", {}, { "broken" } });
        EXPECT_EQ(mcpErrorOf([&] { fixture.transport->start(10, {}); }), MCPError::http(500, ""));
    }
    {
        Fixture fixture;
        fixture.server.enqueue("/sse", stream({ ":hello\n\n" }));
        auto started = std::async(std::launch::async, [&] { return mcpErrorOf([&] { fixture.transport->start(30, {}); }); });
        ASSERT_TRUE(fixture.server.waitForRequests(1, 10));
        fixture.transport->close();
        EXPECT_EQ(started.get(), MCPError::closed());
    }
    {
        // Renewed once after a 401, then refused for good.
        Fixture fixture;
        fixture.server.enqueue("/sse", ScriptedReply { 401, "text/plain", {}, {} });
        fixture.server.enqueue("/sse", ScriptedReply { 401, "text/plain", {}, {} });
        EXPECT_EQ(mcpErrorOf([&] { fixture.transport->start(10, {}); }),
            MCPError::unauthorized("the server rejected the credentials (HTTP 401)"));
        auto requests = fixture.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].header("Authorization"), "Bearer renewed");
        EXPECT_EQ(fixture.auth->renewals(), 1);
    }
}

TEST(SSETransport, PostsFollowTheLatestEndpointAndReportErrors)
{
    Fixture fixture;
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(message(1), {}); }), MCPError::closed());
    fixture.server.enqueue("/sse", stream({ endpoint("/one"), endpoint("/two"), sseData(message(9).serialized()) }));
    fixture.server.enqueue("/two", ScriptedReply { 400, "text/plain", {}, { "  " + std::string(1000, 'e') } });
    fixture.server.enqueue("/two", ScriptedReply { 200, "text/plain", {}, {} });
    fixture.transport->start(10, {});
    // The message after the second endpoint shows that it has been read.
    EXPECT_EQ(fixture.next(), message(9));
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(message(1), {}); }), MCPError::http(400, std::string(398, 'e')));
    fixture.transport->send(message(2), {});
    for (const auto& request : fixture.server.requests())
        EXPECT_NE(request.path, "/one");
}
