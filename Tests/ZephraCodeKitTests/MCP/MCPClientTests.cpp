#include "MCPTestSupport.h"

#include "ZephraCodeKit/MCP/MCPClient.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

// A server that answers "initialize" with `initialize` and every other
// request through `answer`.
std::pair<std::shared_ptr<MCPClient>, std::shared_ptr<FakeWire>> clientOf(JSONValue initialize,
    std::function<JSONValue(const std::string& method, const JSONValue& message)> answer = {})
{
    auto [transport, wire] = FakeTransport::make();
    wire->onSend = [w = wire.get(), initialize, answer](const JSONValue& sent) {
        auto id = sent["id"];
        if (!id)
            return;
        auto method = *sent["method"]->stringValue();
        JSONValue result = method == "initialize" ? initialize : answer(method, sent);
        w->deliver(JSONValue::object({ { "jsonrpc", "2.0" }, { "id", *id }, { "result", result } }));
    };
    return { MCPClient::connect(std::move(transport), 10), wire };
}

JSONValue callResult(const char* json) { return JSONValue::parse(json); }

} // namespace

TEST(MCPClient, HandshakeSendsItsInfoAndReadsTheServers)
{
    auto [client, wire] = clientOf(JSONValue::parse(R"({"protocolVersion":"2024-11-05",
        "capabilities":{"tools":false,"prompts":{}},
        "serverInfo":{"name":"files","version":"2.1"},"instructions":"Use read first."})"));
    EXPECT_EQ(wire->sent(0)["params"], JSONValue::parse(R"({"protocolVersion":"2025-06-18","capabilities":{},
        "clientInfo":{"name":"zephra-code","version":"0.1.0"}})"));
    EXPECT_EQ(wire->sent(1), JSONValue::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    MCPClient::ServerInfo expected { "files", "2.1", "2024-11-05", "Use read first.", true, false, true };
    EXPECT_EQ(client->serverInfo(), expected);

    auto [bare, bareWire] = clientOf(JSONValue(JSONObject()));
    EXPECT_EQ(bare->serverInfo(), MCPClient::ServerInfo {});
    EXPECT_EQ(bare->serverInfo().name, "unknown");
    EXPECT_EQ(bare->serverInfo().protocolVersion, "2025-06-18");
}

TEST(MCPClient, HandshakeWaitsAtLeastThirtySeconds)
{
    // A default of 0.01 s would time out at once; "initialize" is given 30 s
    // and gets its answer after the ordinary requests' time-out.
    auto [transport, wire] = FakeTransport::make();
    wire->onSend = [w = wire.get()](const JSONValue& sent) {
        if (sent["method"] == JSONValue("initialize")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            w->deliver(JSONValue::object({ { "id", *sent["id"] }, { "result", JSONValue(JSONObject()) } }));
        }
    };
    auto client = MCPClient::connect(std::move(transport), 0.01);
    EXPECT_EQ(mcpErrorOf([&] { client->listTools(); }), MCPError::timeout());
}

TEST(MCPClient, AFailedHandshakeClosesTheTransport)
{
    auto [transport, wire] = FakeTransport::make();
    wire->onSend = [w = wire.get()](const JSONValue& sent) {
        w->deliver(JSONValue::object({ { "id", *sent["id"] }, { "error", JSONValue::object({ { "code", -32000 }, { "message", "no" } }) } }));
    };
    EXPECT_EQ(mcpErrorOf([&] { MCPClient::connect(std::move(transport), 10); }), MCPError::rpc(-32000, "no"));
    EXPECT_EQ(wire->closeCount(), 1);
    EXPECT_EQ(wire->sentCount(), 1u) << "no notifications/initialized after a failure";
}

TEST(MCPClient, ListsToolsWithDefaults)
{
    auto [client, wire] = clientOf(JSONValue(JSONObject()), [](const std::string&, const JSONValue&) {
        return JSONValue::parse(R"({"tools":[
            {"name":"read","description":"Reads","inputSchema":{"type":"object","required":["path"]},
             "annotations":{"readOnlyHint":true}},
            {"name":42},
            "not an object",
            {"name":"write","inputSchema":"odd","annotations":{"readOnlyHint":"yes"}},
            {"name":"bare"}]})");
    });
    auto tools = client->listTools();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0], (MCPClient::Tool { "read", "Reads", JSONValue::parse(R"({"type":"object","required":["path"]})"), true }));
    EXPECT_EQ(tools[1], (MCPClient::Tool { "write", "", JSONValue("odd"), false }));
    EXPECT_EQ(tools[2], (MCPClient::Tool { "bare", "", JSONValue::parse(R"({"type":"object"})"), false }));
    EXPECT_EQ(wire->sent(2), JSONValue::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
}

TEST(MCPClient, FollowsCursorsWithinLimits)
{
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(int page)> cursor;
        int expectedPages;
    };
    const Case cases[] = {
        { "the same cursor again", [](int) { return std::optional<std::string>("again"); }, 2 },
        { "a new cursor every time", [](int page) { return std::optional<std::string>("c" + std::to_string(page)); }, 100 },
        { "an empty cursor", [](int) { return std::optional<std::string>(""); }, 1 },
        { "two pages", [](int page) { return page == 1 ? std::optional<std::string>("next") : std::nullopt; }, 2 },
    };
    for (const auto& testCase : cases) {
        int pages = 0;
        std::vector<JSONValue> params;
        auto [client, wire] = clientOf(JSONValue(JSONObject()), [&](const std::string&, const JSONValue& sent) {
            ++pages;
            params.push_back(sent["params"].value_or(JSONValue("none")));
            JSONObject page;
            page.set("tools", JSONValue::array({ JSONValue::object({ { "name", "t" + std::to_string(pages) } }) }));
            if (auto cursor = testCase.cursor(pages))
                page.set("nextCursor", *cursor);
            return JSONValue(std::move(page));
        });
        auto tools = client->listTools();
        EXPECT_EQ(pages, testCase.expectedPages) << testCase.name;
        EXPECT_EQ(tools.size(), static_cast<std::size_t>(testCase.expectedPages)) << testCase.name;
        EXPECT_EQ(params[0], JSONValue("none")) << testCase.name;
        if (pages > 1) {
            EXPECT_EQ(params[1], JSONValue::object({ { "cursor", *testCase.cursor(1) } })) << testCase.name;
        }
    }
}

TEST(MCPClient, CallResultsBecomeText)
{
    struct Case {
        const char* result;
        MCPClient::ToolResult expected;
    };
    const Case cases[] = {
        { R"({"content":[{"type":"text","text":"a"},{"type":"image","mimeType":"image/png","data":"x"},{"type":"text"}]})",
            { "a\n[image: image/png]\n", false } },
        { R"({"content":[{"type":"audio"}],"isError":true})", { "[audio: unknown]", true } },
        { R"({"content":[{"type":"resource","resource":{"uri":"file:///a","text":"body"}},
            {"type":"resource","resource":{"uri":"file:///b"}},{"type":"resource"},
            {"type":"resource_link","uri":"file:///c"},{"type":"video"},{"text":"no type"}]})",
            { "body\n[resource: file:///b]\n[resource: unknown]\n[resource link: file:///c]", false } },
        { R"({"content":[],"structuredContent":{"sum":3}})", { R"({"sum":3})", false } },
        { R"({"content":[{"type":"text","text":"t"}],"structuredContent":{"sum":3}})", { "t", false } },
        { R"({"isError":"true"})", { "", false } },
        { R"([1,2])", { "", false } },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(MCPClient::ToolResult::fromCallResult(callResult(testCase.result)), testCase.expected)
            << testCase.result;
}

TEST(MCPClient, CallsSendNameAndArgumentsAsGiven)
{
    auto [client, wire] = clientOf(JSONValue(JSONObject()), [](const std::string&, const JSONValue& sent) {
        return JSONValue::object({ { "content", JSONValue::array({ JSONValue::object({ { "type", "text" }, { "text", sent["params"]->serialized() } }) }) } });
    });
    auto result = client->callTool("echo", JSONValue::object({ { "text", "hi" } }));
    EXPECT_EQ(JSONValue::parse(result.text), JSONValue::parse(R"({"name":"echo","arguments":{"text":"hi"}})"));
    client->close();
    client->close();
    EXPECT_EQ(mcpErrorOf([&] { client->callTool("echo", JSONValue(JSONObject())); }), MCPError::closed());
    EXPECT_EQ(wire->closeCount(), 1);
}
