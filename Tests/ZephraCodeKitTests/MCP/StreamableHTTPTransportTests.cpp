#include "RemoteTestSupport.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/MCP/StreamableHTTPTransport.h"

#include <gtest/gtest.h>


using namespace zephra;
using namespace zephra::testing;

namespace {

// Builds a JSON-RPC request with the given id and an empty params object. The method defaults to
// "tools/list", so most tests only choose the id.
JSONValue request(int id, const std::string& method = "tools/list")
{
    return JSONValue::object({ { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", JSONObject() } });
}

// Lacking an id, this is a JSON-RPC notification; the tests answer it with a bodiless 202.
JSONValue notification(const std::string& method)
{
    return JSONValue::object({ { "jsonrpc", "2.0" }, { "method", method } });
}

JSONValue response(int id, JSONValue result = JSONObject())
{
    return JSONValue::object({ { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(result) } });
}

// The error the transport is expected to deliver in place of a response that never came: code
// -32000, the transport's explanation as the message, under the request's id.
JSONValue synthesized(int id, const std::string& text)
{
    return JSONValue::object({ { "jsonrpc", "2.0" }, { "id", id },
        { "error", JSONValue::object({ { "code", -32000 }, { "message", text } }) } });
}

// A 200 reply carrying the serialized body as one chunk of application/json, plus any extra
// response headers such as Mcp-Session-Id.
ScriptedReply json(const JSONValue& body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    return ScriptedReply { 200, "application/json", std::move(headers), { body.serialized() } };
}

// A reply with any status and content type, used for error statuses and for bodies that are not
// valid JSON.
ScriptedReply plain(int status, std::string body, std::string contentType = "text/plain")
{
    return ScriptedReply { status, std::move(contentType), {}, { std::move(body) } };
}

// Yields nullopt when nothing arrives in time, which the tests also use to confirm that a closed
// transport delivers nothing more.
std::optional<JSONValue> next(MCPTransport& transport)
{
    return nextWithin(transport);
}

struct Fixture {
    StandInServer server;
    std::shared_ptr<ScriptedAuthProvider> auth;
    std::unique_ptr<StreamableHTTPTransport> transport;

    explicit Fixture(std::map<std::string, std::string> headers = {}, bool withAuth = false)
    {
        if (withAuth)
            auth = std::make_shared<ScriptedAuthProvider>();
        // The caller's extra headers go in here; the first test shows which of them survive on
        // POSTs and on the DELETE.
        transport = std::make_unique<StreamableHTTPTransport>(*URL::parse(server.baseURL() + "mcp"),
            std::move(headers), auth, std::make_shared<HTTPClient>());
    }
    // Copies of every request the server has seen so far, in arrival order.
    std::vector<RecordedRequest> requests() const { return server.requests(); }
};

} // namespace

// The initialize answer hands out session "s-1" and version "2025-03-26". The transport must echo
// both on every later request but not on the first. Close must send exactly one DELETE although it
// is called twice.
TEST(StreamableHTTPTransport, SessionAndProtocolVersionGoBackAfterInitialize)
{
    Fixture fixture({ { "Accept", "text/html" }, { "X-Team", "blue" } });
    fixture.server.enqueue("/mcp",
        json(response(1, JSONValue::object({ { "protocolVersion", "2025-03-26" } })), { { "Mcp-Session-Id", "s-1" } }));
    // Answers the initialized notification.
    fixture.server.enqueue("/mcp", ScriptedReply { 202, "", {}, {} });
    fixture.server.enqueue("/mcp", json(response(2)));
    // Answers the DELETE that close sends.
    fixture.server.enqueue("/mcp", ScriptedReply { 200, "text/plain", {}, {} });

    fixture.transport->send(request(1, "initialize"), {});
    EXPECT_EQ(next(*fixture.transport), response(1, JSONValue::object({ { "protocolVersion", "2025-03-26" } })));
    fixture.transport->send(notification("notifications/initialized"), {});
    fixture.transport->send(request(2), {});
    // The 202 to the notification pushed nothing: the next message answers 2.
    EXPECT_EQ(next(*fixture.transport), response(2));
    fixture.transport->close();
    // A second close must be a no-op; the count of four requests below proves no second DELETE
    // went out.
    fixture.transport->close();
    EXPECT_EQ(next(*fixture.transport), std::nullopt);

    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Mcp-Session-Id"), std::nullopt);
    EXPECT_EQ(requests[0].header("MCP-Protocol-Version"), std::nullopt);
    // On POSTs the caller's "Accept: text/html" is replaced by the two types the transport can
    // read, while X-Team passes through unchanged.
    EXPECT_EQ(requests[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("X-Team"), "blue");
    for (std::size_t index : { 1u, 2u }) {
        EXPECT_EQ(requests[index].header("Mcp-Session-Id"), "s-1");
        EXPECT_EQ(requests[index].header("MCP-Protocol-Version"), "2025-03-26");
    }
    EXPECT_EQ(requests[1].json(), notification("notifications/initialized"));
    EXPECT_EQ(requests[3].method, "DELETE");
    EXPECT_EQ(requests[3].header("Mcp-Session-Id"), "s-1");
    // The DELETE keeps the caller's Accept and sends no Content-Type.
    EXPECT_EQ(requests[3].header("Accept"), "text/html");
    EXPECT_EQ(requests[3].header("Content-Type"), std::nullopt);
}

// The version is read from an initialize answer even when it comes as an event stream whose
// content type differs in case and carries a charset. A later initialize answered with an error
// clears the version held.
TEST(StreamableHTTPTransport, InitializeAnswersInStreamsAndErrors)
{
    Fixture fixture;
    fixture.server.enqueue("/mcp",
        ScriptedReply { 200, "Text/Event-Stream; charset=utf-8", {},
            { sseData(response(1, JSONValue::object({ { "protocolVersion", "2025-06-18" } })).serialized()) } });
    fixture.server.enqueue("/mcp", ScriptedReply { 202, "", {}, {} });
    fixture.transport->send(request(1, "initialize"), {});
    ASSERT_TRUE(next(*fixture.transport));
    fixture.transport->send(notification("notifications/initialized"), {});
    // Request 1 is the notification, so the version was taken from the SSE data event.
    EXPECT_EQ(fixture.requests().at(1).header("MCP-Protocol-Version"), "2025-06-18");

    // An error answer to a later initialize leaves no version behind.
    fixture.server.enqueue("/mcp",
        json(JSONValue::object({ { "jsonrpc", "2.0" }, { "id", 2 },
            { "error", JSONValue::object({ { "code", -1 }, { "message", "no" } }) } })));
    fixture.server.enqueue("/mcp", json(response(3)));
    fixture.transport->send(request(2, "initialize"), {});
    ASSERT_TRUE(next(*fixture.transport));
    fixture.transport->send(request(3), {});
    ASSERT_TRUE(next(*fixture.transport));
    // Request 3 carries request(3); the error answer to the second initialize has dropped
    // "2025-06-18".
    EXPECT_EQ(fixture.requests().at(3).header("MCP-Protocol-Version"), std::nullopt);
}

// Each case sends request 7 once and reads the expected messages in order. Whatever messages the
// answer carries are passed on. When the answer ends without a response to id 7, a synthesized
// -32000 error for id 7 follows them.
TEST(StreamableHTTPTransport, AnswersThatCannotCarryTheResponseFailAtOnce)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::vector<JSONValue> expected;
    };
    auto other = JSONValue::object({ { "jsonrpc", "2.0" }, { "method", "notifications/message" } });
    auto serverRequest = JSONValue::object({ { "jsonrpc", "2.0" }, { "id", "s1" }, { "method", "ping" } });
    // In the array case the non-object entry "x" is dropped and both responses arrive. Response 9
    // is delivered although 7 was asked, and no error is added because 7 came too. The stream case
    // shows a server request and a notification passing through ahead of the answer.
    const std::vector<Case> cases = {
        { "array with a string", plain(200, "[" + response(9).serialized() + ",\"x\"," + response(7).serialized() + "]",
                                     "application/json"),
            { response(9), response(7) } },
        { "JSON for another id", json(response(9)),
            { response(9), synthesized(7, "the server answered without a response to the request") } },
        { "not JSON", plain(200, "{oops", "application/json; charset=UTF-8"),
            { synthesized(7, "the server answered without a response to the request") } },
        { "stream with request and notification first",
            ScriptedReply { 200, "text/event-stream", {},
                { sseData(serverRequest.serialized()), sseData(other.serialized()), sseData(response(7).serialized()) } },
            { serverRequest, other, response(7) } },
        { "stream that ends early", ScriptedReply { 200, "text/event-stream", {}, { sseData(other.serialized()) } },
            { other, synthesized(7, "the server's event stream ended without an answer") } },
        { "202 to a request", ScriptedReply { 202, "", {}, {} },
            { synthesized(7, "the server accepted the request (HTTP 202) but sent no response to it") } },
        { "unknown content type", plain(200, "hello"),
            { synthesized(7, "the server answered with content type 'text/plain' instead of JSON or an event stream") } },
    };
    for (const auto& testCase : cases) {
        // A fresh fixture per case, so no queued reply or session carries over between cases.
        Fixture fixture;
        fixture.server.enqueue("/mcp", testCase.reply);
        fixture.transport->send(request(7), {});
        for (const auto& expected : testCase.expected)
            EXPECT_EQ(next(*fixture.transport), expected) << testCase.name;
    }
}

// Error statuses make send itself throw rather than queue a message. The 404 body is trimmed of
// surrounding whitespace, and a 10000-byte 500 body is cut to its first 400 bytes. A 401 ignores
// its body.
TEST(StreamableHTTPTransport, ErrorStatuses)
{
    Fixture fixture;
    fixture.server.enqueue("/mcp", plain(404, "  not here \n"));
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(1), {}); }), MCPError::http(404, "not here"));

    fixture.server.enqueue("/mcp", plain(500, std::string(10000, 'x')));
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(1), {}); }), MCPError::http(500, std::string(400, 'x')));

    fixture.server.enqueue("/mcp", plain(401, "who?"));
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(1), {}); }),
        MCPError::unauthorized("the server rejected the credentials (HTTP 401)"));

    // Once a session is held, 404 means the server forgot it.
    fixture.server.enqueue("/mcp", json(response(1), { { "Mcp-Session-Id", "s-9" } }));
    fixture.transport->send(request(1), {});
    fixture.server.enqueue("/mcp", plain(404, "gone"));
    // Once the Mcp-Session-Id "s-9" is held, the same 404 status turns into sessionExpired instead
    // of an HTTP error.
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(2), {}); }), MCPError::sessionExpired());
}

// With an auth provider, a 401 hands its WWW-Authenticate challenge to the provider and retries
// the request once with the renewed credential. A second 401 in a row ends in unauthorized.
TEST(StreamableHTTPTransport, UnauthorizedIsRetriedOnceAfterARenewal)
{
    Fixture fixture({}, true);
    ScriptedReply refused = plain(401, "");
    refused.headers = { { "WWW-Authenticate", "Bearer error=\"invalid_token\"" } };
    fixture.server.enqueue("/mcp", refused);
    fixture.server.enqueue("/mcp", json(response(1)));
    fixture.transport->send(request(1), {});
    EXPECT_EQ(next(*fixture.transport), response(1));
    // "Bearer first" and "Bearer renewed" are what ScriptedAuthProvider gives before and after a
    // renewal, as these two expectations show.
    EXPECT_EQ(fixture.requests().at(0).header("Authorization"), "Bearer first");
    EXPECT_EQ(fixture.requests().at(1).header("Authorization"), "Bearer renewed");
    EXPECT_EQ(fixture.auth->challenges(), std::vector<std::string> { "Bearer error=\"invalid_token\"" });

    fixture.server.enqueue("/mcp", refused);
    fixture.server.enqueue("/mcp", refused);
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(2), {}); }),
        MCPError::unauthorized("the server rejected the credentials (HTTP 401)"));
    // Two refusals with one renewal between them take the count from 1 to 2, and no third request
    // is made.
    EXPECT_EQ(fixture.auth->renewals(), 2);

    // After set with false, a single queued refusal is enough for the send to fail as
    // unauthorized, while the renewal count still rises to 3.
    fixture.auth->set("Bearer x", false);
    fixture.server.enqueue("/mcp", refused);
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(3), {}); }),
        MCPError::unauthorized("the server rejected the credentials (HTTP 401)"));
    EXPECT_EQ(fixture.auth->renewals(), 3);
}

// Closing while an event stream is still open ends it quietly. next returns nullopt instead of a
// synthesized error for request 1, and later sends throw closed.
TEST(StreamableHTTPTransport, CloseEndsOpenStreamsWithoutSynthesizedErrors)
{
    Fixture fixture;
    ScriptedReply open { 200, "text/event-stream", {}, { ":open\n\n" } };
    // Holds the reply open after its single comment chunk until releaseStalls is called.
    open.stallAfterChunks = 60;
    fixture.server.enqueue("/mcp", open);
    fixture.transport->send(request(1), {});
    // Waits until the POST has reached the server, so close meets an open stream rather than an
    // unsent request.
    ASSERT_TRUE(fixture.server.waitForRequests(1, 10));
    fixture.transport->close();
    EXPECT_EQ(next(*fixture.transport), std::nullopt);
    // Lets the server finish the stalled reply so the fixture can shut down.
    fixture.server.releaseStalls();
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(2), {}); }), MCPError::closed());
    // No session was held: no DELETE.
    EXPECT_EQ(fixture.requests().size(), 1u);
}

// Bodies are capped at 32 MiB, which is 33554432 bytes. An oversized JSON body makes send throw
// invalidResponse, while an oversized event-stream line is delivered as a synthesized error for
// its request.
TEST(StreamableHTTPTransport, BodiesAreBounded)
{
    Fixture fixture;
    // The padding alone is 33 * 1024 * 1024 = 34603008 bytes, already past 33554432.
    std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"" + std::string(33 * 1024 * 1024, 'x') + "\"}}";
    fixture.server.enqueue("/mcp", plain(200, huge, "application/json"));
    EXPECT_EQ(mcpErrorOf([&] { fixture.transport->send(request(1), {}); }),
        MCPError::invalidResponse("the server's answer is larger than 32 MiB"));

    // An event-stream line past the bound ends the stream with that reason.
    fixture.server.enqueue("/mcp", ScriptedReply { 200, "text/event-stream", {}, { "data: " + std::string(33 * 1024 * 1024, 'x') } });
    fixture.transport->send(request(2), {});
    EXPECT_EQ(next(*fixture.transport), synthesized(2, "invalid MCP response: an event-stream line is longer than 33554432 bytes"));
}
