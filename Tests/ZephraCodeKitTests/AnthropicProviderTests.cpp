#include "ZephraCodeKit/Providers/AnthropicProvider.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace zephra;
using namespace zephra::testing;
namespace stand_in = zephra::testing::anthropic;

namespace {

struct Outcome {
    std::vector<ModelEvent> events;
    std::exception_ptr error;

    std::optional<ProviderError> providerError() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const ProviderError& providerError) {
            return providerError;
        } catch (...) {
        }
        return std::nullopt;
    }
    std::string described() const
    {
        std::string out;
        for (const ModelEvent& event : events)
            out += describe(event) + "\n";
        return out;
    }
};

Outcome collect(ModelEventStream stream)
{
    Outcome outcome;
    try {
        while (auto event = stream.next())
            outcome.events.push_back(std::move(*event));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

ModelEvent usage(std::int64_t input, std::int64_t output, std::int64_t cacheRead = 0, std::int64_t cacheCreation = 0)
{
    return ModelEvent::usage(TokenUsage { input, output, cacheRead, cacheCreation });
}

std::size_t countOccurrences(std::string_view text, std::string_view needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

const JSONValue marker = JSONValue::object({ { "type", "ephemeral" } });

JSONValue withMember(const JSONValue& object, std::string key, JSONValue value)
{
    JSONObject members = *object.asObject();
    members.set(std::move(key), std::move(value));
    return JSONValue(std::move(members));
}

class AnthropicProviderTest : public ::testing::Test {
protected:
    AnthropicProvider makeProvider(bool promptCaching = true, std::optional<std::int64_t> maxTokens = std::nullopt)
    {
        return AnthropicProvider("sk-test", "claude-sonnet-4-5", *URL::parse(server.baseURL()), maxTokens, promptCaching,
            client);
    }

    Outcome run(const ModelRequest& request = {}, bool promptCaching = true)
    {
        return collect(makeProvider(promptCaching).stream(request));
    }

    Outcome runScripted(ScriptedReply reply)
    {
        server.enqueue(stand_in::messagesPath, std::move(reply));
        return run();
    }

    JSONValue sentBody(std::size_t index = 0) const { return server.requests().at(index).json(); }

    StandInServer server;
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
};

ModelRequest richRequest()
{
    ModelRequest request;
    request.system = "You are terse.";
    for (const char* name : { "Read", "Write", "Bash" }) {
        request.tools.push_back(ToolSpec { name, std::string("The ") + name + " tool",
            JSONValue::object({ { "type", "object" }, { "properties", JSONValue::object({}) } }) });
    }
    Message assistant;
    assistant.role = Role::assistant;
    assistant.content = { TextBlock { "Reading." }, ToolUseBlock { "toolu_1", "Read", JSONValue::object({ { "path", "/a" } }) } };
    assistant.signature = "sig-123";
    Message results;
    results.content = { ToolResultBlock { "toolu_1", "contents", false }, TextBlock { "go on" } };
    request.messages = { assistant, results };
    return request;
}

} // namespace

TEST(AnthropicProviderFields, MaxTokensDefaultsByModel)
{
    struct Case {
        const char* model;
        std::optional<std::int64_t> given;
        std::int64_t stored;
    };
    Case cases[] = {
        { "claude-3-5-sonnet-latest", std::nullopt, 8192 },
        { "claude-3", std::nullopt, 8192 },
        { "claude-sonnet-4-5", std::nullopt, 32000 },
        { "Claude-3-opus", std::nullopt, 32000 },
        { "", std::nullopt, 32000 },
        { "claude-3-haiku", 1024, 1024 },
        { "claude-opus-4", 1024, 1024 },
    };
    for (const Case& c : cases) {
        AnthropicProvider provider("k", c.model, *URL::parse("https://api.anthropic.com"), c.given, true, nullptr);
        EXPECT_EQ(provider.maxTokens, c.stored) << c.model;
    }
}

TEST_F(AnthropicProviderTest, MinimalRequestHasOnlyTheFourMembersAndTheHeaders)
{
    server.enqueue(stand_in::messagesPath, stand_in::streamed(stand_in::Reply {}));
    EXPECT_EQ(run().error, nullptr);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/messages");
    EXPECT_EQ(sent.header("x-api-key"), "sk-test");
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
    EXPECT_EQ(sent.json(),
        JSONValue::object({ { "model", "claude-sonnet-4-5" }, { "max_tokens", 32000 }, { "stream", true },
            { "messages", JSONValue::array({}) } }));
}

TEST_F(AnthropicProviderTest, BaseURLWithAPathKeepsIt)
{
    AnthropicProvider provider("k", "claude-3-opus", *URL::parse(server.baseURL() + "proxy"), std::nullopt, false, client);
    server.enqueue("/proxy/v1/messages", stand_in::streamed(stand_in::Reply {}));
    EXPECT_EQ(collect(provider.stream({})).error, nullptr);
    EXPECT_EQ(sentBody()["max_tokens"], JSONValue(8192));
}

TEST_F(AnthropicProviderTest, CachingPlacesThreeMarkers)
{
    ModelRequest request = richRequest();
    server.enqueue(stand_in::messagesPath, stand_in::streamed(stand_in::Reply {}));
    EXPECT_EQ(run(request, true).error, nullptr);

    std::string raw = server.requests().at(0).body;
    EXPECT_EQ(countOccurrences(raw, "cache_control"), 3u);

    JSONValue body = sentBody();
    EXPECT_EQ(body["system"],
        JSONValue::array({ JSONValue::object({ { "type", "text" }, { "text", "You are terse." }, { "cache_control", marker } }) }));

    JSONValue::Array tools;
    for (std::size_t i = 0; i < request.tools.size(); ++i) {
        JSONValue tool = JSONValue::object({ { "name", request.tools[i].name },
            { "description", request.tools[i].description }, { "input_schema", request.tools[i].inputSchema } });
        tools.push_back(i == 2 ? withMember(tool, "cache_control", marker) : tool);
    }
    EXPECT_EQ(body["tools"], JSONValue(tools));

    // The first message in its shared JSON form, signature included; the last
    // one with the marker on its last block.
    JSONValue last = request.messages[1].toJSON();
    JSONValue::Array blocks = *last["content"]->asArray();
    blocks.back() = withMember(blocks.back(), "cache_control", marker);
    EXPECT_EQ(body["messages"], JSONValue::array({ request.messages[0].toJSON(), withMember(last, "content", JSONValue(blocks)) }));
    EXPECT_EQ((*body["messages"]->asArray())[0]["signature"], JSONValue("sig-123"));
}

TEST_F(AnthropicProviderTest, NoMarkersWithCachingOff)
{
    ModelRequest request = richRequest();
    server.enqueue(stand_in::messagesPath, stand_in::streamed(stand_in::Reply {}));
    EXPECT_EQ(run(request, false).error, nullptr);

    EXPECT_EQ(countOccurrences(server.requests().at(0).body, "cache_control"), 0u);
    JSONValue body = sentBody();
    EXPECT_EQ(body["messages"], JSONValue::array({ request.messages[0].toJSON(), request.messages[1].toJSON() }));
    EXPECT_EQ(body["system"], JSONValue::array({ JSONValue::object({ { "type", "text" }, { "text", "You are terse." } }) }));
}

TEST_F(AnthropicProviderTest, CachingWithoutMessagesOrWithAnEmptyLastMessage)
{
    ModelRequest noMessages = richRequest();
    noMessages.messages.clear();
    ModelRequest emptyLast = richRequest();
    emptyLast.messages.push_back(Message {});
    for (const ModelRequest* request : { &noMessages, &emptyLast }) {
        server.enqueue(stand_in::messagesPath, stand_in::streamed(stand_in::Reply {}));
        EXPECT_EQ(run(*request, true).error, nullptr);
    }
    EXPECT_EQ(countOccurrences(server.requests().at(0).body, "cache_control"), 2u);
    EXPECT_EQ(sentBody(0)["messages"], JSONValue::array({}));
    EXPECT_EQ(countOccurrences(server.requests().at(1).body, "cache_control"), 2u);
}

TEST_F(AnthropicProviderTest, EffortIsSentAsOutputConfig)
{
    ModelRequest request;
    request.effort = ReasoningEffort::xhigh;
    server.enqueue(stand_in::messagesPath, stand_in::streamed(stand_in::Reply {}));
    EXPECT_EQ(run(request).error, nullptr);
    JSONValue body = sentBody();
    EXPECT_EQ(body["output_config"], JSONValue::object({ { "effort", "xhigh" } }));
    EXPECT_EQ(body.asObject()->size(), 5u);
}

TEST_F(AnthropicProviderTest, UnwritableMessageIsANetworkError)
{
    ModelRequest request;
    Message message;
    message.role = Role::assistant;
    message.content = { ToolUseBlock { "t", "Calc", JSONValue::object({ { "x", std::numeric_limits<double>::quiet_NaN() } }) } };
    request.messages = { message };
    Outcome outcome = run(request);
    auto error = outcome.providerError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProviderError::Kind::network);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AnthropicProviderTest, EventsArriveInReplyOrder)
{
    stand_in::Reply reply;
    reply.blocks = {
        stand_in::Block::thinking({ "Let me ", "look." }),
        stand_in::Block::text({ "I'll read ", "it." }),
        stand_in::Block::toolUse("toolu_9", "Read", JSONValue::object({ { "path", "/tmp/a b.txt" }, { "limit", 20 } }), 3),
    };
    reply.stopReason = "tool_use";
    reply.usage = { 100, 1, 50, 7, 42 };
    Outcome outcome = runScripted(stand_in::streamed(reply));
    ASSERT_EQ(outcome.error, nullptr);
    std::vector<ModelEvent> expected = {
        usage(100, 1, 50, 7),
        ModelEvent::thinking("Let me "),
        ModelEvent::thinking("look."),
        ModelEvent::text("I'll read "),
        ModelEvent::text("it."),
        ModelEvent::toolUse("toolu_9", "Read", JSONValue::object({ { "path", "/tmp/a b.txt" }, { "limit", 20 } })),
        usage(0, 41),
        ModelEvent::stop(ModelStopReason::toolUse),
    };
    EXPECT_EQ(outcome.events, expected) << outcome.described();
}

TEST_F(AnthropicProviderTest, EveryStopReason)
{
    struct Case {
        std::optional<std::string> reason;
        bool messageStop;
        ModelStopReason expected;
    };
    Case cases[] = {
        { "end_turn", true, ModelStopReason::endTurn },
        { "tool_use", true, ModelStopReason::toolUse },
        { "max_tokens", true, ModelStopReason::maxTokens },
        { "stop_sequence", true, ModelStopReason::endTurn },
        { std::nullopt, true, ModelStopReason::endTurn },
        // The body may end after message_delta without message_stop.
        { "max_tokens", false, ModelStopReason::maxTokens },
    };
    for (const Case& c : cases) {
        stand_in::Reply reply;
        reply.blocks = { stand_in::Block::text({ "x" }) };
        reply.stopReason = c.reason;
        reply.messageStop = c.messageStop;
        Outcome outcome = runScripted(stand_in::streamed(reply));
        EXPECT_EQ(outcome.error, nullptr);
        ASSERT_FALSE(outcome.events.empty());
        EXPECT_EQ(outcome.events.back(), ModelEvent::stop(c.expected)) << c.reason.value_or("null");
        EXPECT_EQ(std::count_if(outcome.events.begin(), outcome.events.end(),
                      [](const ModelEvent& e) { return e.as<ModelEvent::Stop>() != nullptr; }),
            1);
    }
}

TEST_F(AnthropicProviderTest, ErrorStatuses)
{
    std::string longText(300, 'x');
    longText[0] = 'B';
    struct Case {
        ScriptedReply reply;
        ProviderError expected;
    };
    Case cases[] = {
        { stand_in::errorStatus(529, "overloaded_error", "Overloaded"), ProviderError::api(529, "overloaded_error", "Overloaded", true) },
        { stand_in::rawStatus(400, longText), ProviderError::api(400, "http_error", longText.substr(0, 200), false) },
        { stand_in::rawStatus(404, ""), ProviderError::api(404, "http_error", "HTTP 404", false) },
        { stand_in::rawStatus(401, R"({"type":"error","error":"bad key"})", "application/json"),
            ProviderError::api(401, "api_error", "unknown error", false) },
        { stand_in::rawStatus(403, R"({"error":{"message":"no"}})", "application/json"),
            ProviderError::api(403, "api_error", "no", false) },
        { stand_in::errorStatus(408, "timeout_error", "slow"), ProviderError::api(408, "timeout_error", "slow", true) },
        { stand_in::errorStatus(429, "rate_limit_error", "wait"), ProviderError::api(429, "rate_limit_error", "wait", true) },
        { stand_in::errorStatus(499, "client_closed", "gone"), ProviderError::api(499, "client_closed", "gone", false) },
        { stand_in::errorStatus(500, "api_error", "boom"), ProviderError::api(500, "api_error", "boom", true) },
        { stand_in::rawStatus(503, "  \n"), ProviderError::api(503, "http_error", "  \n", true) },
    };
    for (Case& c : cases) {
        int status = c.reply.status;
        Outcome outcome = runScripted(std::move(c.reply));
        EXPECT_TRUE(outcome.events.empty()) << status;
        EXPECT_EQ(outcome.providerError(), c.expected) << status;
    }
}

TEST_F(AnthropicProviderTest, StatusOtherThan200IsAnErrorEvenWithAStream)
{
    ScriptedReply reply = stand_in::streamed(stand_in::Reply {});
    reply.status = 201;
    std::string body;
    for (auto& chunk : reply.chunks)
        body += chunk;
    Outcome outcome = runScripted(std::move(reply));
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(outcome.providerError(), ProviderError::api(201, "http_error", body.substr(0, 200), false));
}

TEST_F(AnthropicProviderTest, DataLineVariantsAndLineEndings)
{
    std::string text = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
    auto delta = [&](std::string piece) { return text + piece + "\"}}"; };
    std::string body = "event: message_start\r\n"
                       "data: {\"type\":\"message_start\",\"message\":{}}\r\n\r\n"
                       ": a comment\n"
                       "event: content_block_delta\n"
                       "data:"
        + delta("no space") + "\n"
        + "data:   " + delta("several spaces") + " \t\n"
        + "data:\t" + delta("tab") + "\r"
        + "data: not json at all\n"
        + "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"cut\n"
        + "event: " + delta("an event-name line is not data") + "\n"
        + "Data: " + delta("wrong case") + "\n"
        + "data: " + delta("crlf") + "\r\n\r\n"
        + "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n"
        + "data: {\"type\":\"message_stop\"}"; // the last line has no terminator

    std::vector<ModelEvent> expected = {
        usage(0, 0),
        ModelEvent::text("no space"),
        ModelEvent::text("several spaces"),
        ModelEvent::text("tab"),
        ModelEvent::text("crlf"),
        ModelEvent::stop(ModelStopReason::endTurn),
    };
    // Whole, and cut into small pieces so lines and CRLF pairs straddle chunks.
    for (std::size_t pieceSize : { body.size(), std::size_t { 5 } }) {
        ScriptedReply reply;
        for (std::size_t at = 0; at < body.size(); at += pieceSize)
            reply.chunks.push_back(body.substr(at, pieceSize));
        Outcome outcome = runScripted(std::move(reply));
        ASSERT_EQ(outcome.error, nullptr);
        EXPECT_EQ(outcome.events, expected) << "pieces of " << pieceSize << "\n" << outcome.described();
    }
}

TEST_F(AnthropicProviderTest, UnicodeLineSeparatorsInsideTextArriveIntact)
{
    // U+2028, U+0085 and U+2029 stand raw in the JSON string; only CR and LF end a line.
    const std::string piece = "one\xE2\x80\xA8" "two\xC2\x85" "three\xE2\x80\xA9" "four";
    std::string line = "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\""
        + piece + "\"}}\n\n";
    // Split inside the three-byte separator, too.
    std::size_t cut = line.find("\xE2\x80\xA8") + 1;
    stand_in::Reply done;
    done.blocks.clear();
    std::vector<std::string> chunks = { line.substr(0, cut), line.substr(cut) };
    for (auto& event : stand_in::events(done))
        chunks.push_back(event);
    Outcome outcome = runScripted(stand_in::streamed(chunks));
    ASSERT_EQ(outcome.error, nullptr);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events[0], ModelEvent::text(piece));
}

TEST_F(AnthropicProviderTest, TextThatIsNotUTF8IsNeverPassedOn)
{
    auto delta = [](const std::string& text) {
        return "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" + text
            + "\"}}\n\n";
    };
    // The body's bytes are checked as they arrive; a piece is passed on
    // unchecked only while everything before it was well-formed.
    std::string valid = delta("caf\xC3\xA9");
    std::size_t cut = valid.find('\xA9'); // inside the sequence
    std::vector<std::string> chunks = { valid.substr(0, cut), valid.substr(cut), delta("bad\xC3("), delta("fine \xE2\x82\xAC") };
    stand_in::Reply done;
    done.blocks.clear();
    for (auto& event : stand_in::events(done))
        chunks.push_back(event);
    Outcome outcome = runScripted(stand_in::streamed(chunks));
    ASSERT_EQ(outcome.error, nullptr);
    std::vector<ModelEvent> texts;
    for (auto& event : outcome.events) {
        if (event.as<ModelEvent::Text>())
            texts.push_back(event);
    }
    std::vector<ModelEvent> expected = { ModelEvent::text("caf\xC3\xA9"), ModelEvent::text("fine \xE2\x82\xAC") };
    EXPECT_EQ(texts, expected) << outcome.described();
}

TEST_F(AnthropicProviderTest, ErrorEventEndsTheStreamAfterTheTextSoFar)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "partial" }) };
    auto events = stand_in::events(reply);
    events.resize(4); // message_start, ping, block start, one delta
    events.push_back(stand_in::errorEvent("overloaded_error", "Overloaded"));
    // All in one piece: what came before the error in the same read still arrives.
    std::string joined;
    for (const std::string& event : events)
        joined += event;
    Outcome outcome = runScripted(stand_in::streamed(std::vector<std::string> { joined }));
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { usage(25, 1), ModelEvent::text("partial") }));
    EXPECT_EQ(outcome.providerError(), ProviderError::api(200, "overloaded_error", "Overloaded", true));
}

TEST_F(AnthropicProviderTest, BodyEndingBeforeAStopReasonIsANetworkError)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "half" }) };
    reply.messageDelta = false;
    reply.messageStop = false;
    Outcome outcome = runScripted(stand_in::streamed(reply));
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { usage(25, 1), ModelEvent::text("half") }));
    EXPECT_EQ(outcome.providerError(), ProviderError::network("the response ended before it finished"));
}

TEST_F(AnthropicProviderTest, ConnectionDroppedMidStreamIsANetworkError)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "one", "two", "three" }) };
    Outcome outcome = runScripted(stand_in::droppedAfter(reply, 5));
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { usage(25, 1), ModelEvent::text("one"), ModelEvent::text("two") }));
    auto error = outcome.providerError();
    ASSERT_TRUE(error) << outcome.described();
    EXPECT_EQ(error->kind(), ProviderError::Kind::network);
}

TEST_F(AnthropicProviderTest, DropAfterACompleteReplyIsStillNotANormalEnd)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "all" }) };
    Outcome outcome = runScripted(stand_in::droppedAfter(reply, 100));
    auto error = outcome.providerError();
    ASSERT_TRUE(error) << outcome.described();
    EXPECT_EQ(error->kind(), ProviderError::Kind::network);
}

TEST_F(AnthropicProviderTest, StallBeyondTheIdleLimitIsANetworkError)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "waiting" }) };
    server.enqueue(stand_in::messagesPath, stand_in::stalledAfter(reply, 4, 60));
    AnthropicProvider provider = makeProvider();
    provider.idleTimeout = 1;
    Outcome outcome = collect(provider.stream({}));
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { usage(25, 1), ModelEvent::text("waiting") }));
    auto error = outcome.providerError();
    ASSERT_TRUE(error) << outcome.described();
    EXPECT_EQ(error->kind(), ProviderError::Kind::network);
}

// Silence from the start, before the reply's head, or after message_start
// alone is given up too, counted from the last byte.
TEST_F(AnthropicProviderTest, SilenceFromTheStartIsGivenUpAtTheIdleLimit)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "never" }) };
    ScriptedReply noHead = stand_in::streamed(reply);
    noHead.delayBeforeHead = 120;
    ScriptedReply onlyStart = stand_in::stalledAfter(reply, 1, 120);
    for (const auto& silent : { noHead, onlyStart }) {
        server.enqueue(stand_in::messagesPath, silent);
        AnthropicProvider provider = makeProvider();
        provider.idleTimeout = 1;
        Outcome outcome = collect(provider.stream({}));
        auto error = outcome.providerError();
        ASSERT_TRUE(error) << outcome.described();
        EXPECT_EQ(error->kind(), ProviderError::Kind::network);
    }
    server.releaseStalls();
}

TEST_F(AnthropicProviderTest, UnreachableServerIsANetworkError)
{
    std::string deadURL;
    {
        StandInServer gone;
        deadURL = gone.baseURL();
    }
    AnthropicProvider provider("k", "m", *URL::parse(deadURL), std::nullopt, true, client);
    auto error = collect(provider.stream({})).providerError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProviderError::Kind::network);
    EXPECT_TRUE(error->isRetryable());
}

TEST_F(AnthropicProviderTest, CancellingMidStreamEndsWithoutErrorOrStop)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "first", "second" }) };
    // The reply stops after its first text and would stay silent for a minute.
    server.enqueue(stand_in::messagesPath, stand_in::stalledAfter(reply, 4, 60));
    std::stop_source consumer;
    ModelEventStream stream = makeProvider().stream({});
    std::vector<ModelEvent> seen;
    bool cancelled = false;
    try {
        while (auto event = stream.next(consumer.get_token())) {
            seen.push_back(std::move(*event));
            if (seen.back().as<ModelEvent::Text>())
                consumer.request_stop();
        }
    } catch (const CancellationError&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(seen, (std::vector<ModelEvent> { usage(25, 1), ModelEvent::text("first") }));
    stream.cancel();

    // The abandoned request let go of the shared client: the next one runs.
    server.enqueue(stand_in::messagesPath, stand_in::streamed(stand_in::Reply {}));
    Outcome next = run();
    EXPECT_EQ(next.error, nullptr);
    EXPECT_EQ(next.events.back(), ModelEvent::stop(ModelStopReason::endTurn));
}
