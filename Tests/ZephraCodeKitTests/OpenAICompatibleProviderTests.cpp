#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"

#include "Peers/LoopbackSockets.h"
#include "Peers/OpenAIStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraModelKit/ProviderError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zephra;
namespace peers = zephra::testing;
namespace openai = zephra::testing::openai;

namespace {

using Events = std::vector<ModelEvent>;

// Puts each event's description on its own line for failure messages; "(no events)" keeps an empty
// list visible.
std::string show(const Events& events)
{
    std::string text;
    for (auto& event : events)
        text += describe(event) + "\n";
    return text.empty() ? "(no events)" : text;
}

struct Outcome {
    Events events;
    std::optional<ProviderError> error;
};

// Drains the stream until next returns nothing. A ProviderError thrown by next is kept and ends
// collection, so the events seen before a failure remain in the outcome.
Outcome collect(ModelEventStream stream)
{
    Outcome outcome;
    try {
        while (auto event = stream.next())
            outcome.events.push_back(std::move(*event));
    } catch (const ProviderError& error) {
        outcome.error = error;
    }
    return outcome;
}

std::string show(const std::optional<ProviderError>& error)
{
    return error ? error->errorDescription() : "no error";
}

// Waits for a condition that the code under test brings about on its own
// threads; the bound only keeps a broken build from hanging.
bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Uses a fixed model "gpt-test" and token limit 8192. The client can be passed in, so a test can
// keep only a weak reference and watch it be released.
OpenAICompatibleProvider makeProvider(URL baseURL, HTTPHeaders extraHeaders = {}, std::string apiKey = "sk-test",
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>())
{
    return OpenAICompatibleProvider(std::move(apiKey), "gpt-test", std::move(baseURL), std::move(extraHeaders), 8192,
        std::move(client));
}

// Only for literals known to parse; value() throws otherwise.
URL url(std::string_view text)
{
    return URL::parse(text).value();
}

ModelRequest hello()
{
    ModelRequest request;
    request.messages = { Message::user("hi") };
    return request;
}

// Builds a message straight from blocks, so tests can put any block under either role, including
// blocks the conversion must drop.
Message assistant(std::vector<ContentBlock> blocks)
{
    return Message { Role::assistant, std::move(blocks), std::nullopt };
}

Message user(std::vector<ContentBlock> blocks)
{
    return Message { Role::user, std::move(blocks), std::nullopt };
}

ModelEvent stop(ModelStopReason reason)
{
    return ModelEvent::stop(reason);
}

class OpenAICompatibleProviderTest : public ::testing::Test {
protected:
    // Queues the reply on the completions path and streams the request through a new provider
    // against the server. Because each call queues exactly one reply, cases run in a loop stay
    // independent.
    Outcome streamReply(peers::ScriptedReply reply, const ModelRequest& request = hello())
    {
        server.enqueue(openai::completionsPath, std::move(reply));
        return collect(makeProvider(openai::baseURL(server)).stream(request));
    }

    peers::StandInServer server;
};

} // namespace

// The body is compared as parsed JSON, so member order does not matter. For a loopback host the
// limit goes under max_tokens and the effort as a flat reasoning_effort string. The system prompt
// becomes the first message.
TEST_F(OpenAICompatibleProviderTest, PostsTheChatRequestWithItsHeadersAndBody)
{
    ModelRequest request;
    request.system = "Be brief.";
    request.messages = { Message::user("hi") };
    request.tools = { ToolSpec { "Read", "Reads a file.",
        JSONValue::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})") } };
    request.effort = ReasoningEffort::medium;
    server.enqueue(openai::completionsPath, openai::textReply({ "ok" }));
    auto provider = makeProvider(openai::baseURL(server),
        { { "HTTP-Referer", "https://zephra.example" }, { "X-Title", "Zephra One" } });

    auto outcome = collect(provider.stream(request));

    EXPECT_FALSE(outcome.error) << show(outcome.error);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("HTTP-Referer"), "https://zephra.example");
    EXPECT_EQ(sent.header("X-Title"), "Zephra One");
    EXPECT_EQ(sent.json(), JSONValue::parse(R"({
        "model": "gpt-test",
        "stream": true,
        "stream_options": {"include_usage": true},
        "messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "hi"}],
        "max_tokens": 8192,
        "reasoning_effort": "medium",
        "tools": [{"type": "function", "function": {"name": "Read", "description": "Reads a file.",
            "parameters": {"type": "object", "properties": {"path": {"type": "string"}}, "required": ["path"]}}}]
    })")) << sent.body;
}

// Uses makeURLRequest only, with no network. An extra header replaces a built-in or an earlier
// extra whose name matches case-insensitively, keeping the first one's position and taking the
// later spelling and value. So "X-Title: A" is replaced by "x-title: B", and "authorization: Token
// other" takes the place of the built-in Authorization.
TEST(OpenAICompatibleProvider, RequestHeadersComeInOrderAndExtraHeadersReplaceByName)
{
    auto provider = makeProvider(url("https://api.openai.com/v1"),
        { { "authorization", "Token other" }, { "X-Title", "A" }, { "x-title", "B" } }, "");
    auto request = provider.makeURLRequest(hello());
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url.text(), "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(request.headers, (HTTPHeaders { { "authorization", "Token other" },
                                   { "Content-Type", "application/json" }, { "Accept", "text/event-stream" },
                                   { "x-title", "B" } }));
    // A 600 idle limit, no total limit and no redirects: long generations are allowed as long as
    // bytes keep arriving.
    EXPECT_EQ(request.idleTimeout, 600);
    EXPECT_FALSE(request.totalTimeout);
    EXPECT_FALSE(request.followRedirects);

    // An empty key still yields an Authorization header, "Bearer " with nothing after it.
    auto keyless = makeProvider(url("https://api.openai.com/v1"), {}, "").makeURLRequest(hello());
    EXPECT_EQ(keyless.headers.front(), (std::pair<std::string, std::string> { "Authorization", "Bearer " }));
}

// Only the exact host api.openai.com gets max_completion_tokens. openrouter.ai and its subdomains
// get the effort nested as {"reasoning":{"effort":...}}. Lookalike hosts, the bare openai.com,
// loopback and file URLs all get max_tokens and a flat reasoning_effort.
TEST(OpenAICompatibleProvider, TheHostChoosesTheTokenLimitKeyAndTheEffortForm)
{
    struct Case {
        const char* baseURL;
        const char* tokenKey;
        bool effortObject;
    };
    const Case cases[] = {
        { "https://api.openai.com/v1", "max_completion_tokens", false },
        { "https://openrouter.ai/api/v1", "max_tokens", true },
        { "https://eu.openrouter.ai/api/v1", "max_tokens", true },
        { "https://api.openai.com.example/v1", "max_tokens", false },
        { "https://openai.com/v1", "max_tokens", false },
        { "http://127.0.0.1:8080/v1", "max_tokens", false },
        { "file:///srv/api", "max_tokens", false },
    };
    auto request = hello();
    request.effort = ReasoningEffort::medium;
    for (auto& c : cases) {
        auto body = JSONValue::parse(makeProvider(url(c.baseURL)).makeURLRequest(request).body);
        EXPECT_EQ(body[c.tokenKey], JSONValue(8192)) << c.baseURL;
        // The other key must be absent, so exactly one limit key is sent.
        EXPECT_FALSE(body[std::string_view(c.tokenKey) == "max_tokens" ? "max_completion_tokens" : "max_tokens"])
            << c.baseURL;
        if (c.effortObject) {
            EXPECT_EQ(body["reasoning"], JSONValue::object({ { "effort", "medium" } })) << c.baseURL;
            EXPECT_FALSE(body["reasoning_effort"]) << c.baseURL;
        } else {
            EXPECT_EQ(body["reasoning_effort"], JSONValue("medium")) << c.baseURL;
            EXPECT_FALSE(body["reasoning"]) << c.baseURL;
        }
    }
    EXPECT_EQ(OpenAICompatibleProvider::openRouterBaseURL().text(), "https://openrouter.ai/api/v1");
}

// No effort sends no effort member at all; xhigh and max both collapse to "high". Every level is
// checked against both a flat host and a nested host.
TEST(OpenAICompatibleProvider, EffortLevelsMapOntoThreeWords)
{
    struct Case {
        std::optional<ReasoningEffort> effort;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { ReasoningEffort::low, "low" },
        { ReasoningEffort::medium, "medium" },
        { ReasoningEffort::high, "high" },
        { ReasoningEffort::xhigh, "high" },
        { ReasoningEffort::max, "high" },
    };
    for (auto& c : cases) {
        auto request = hello();
        request.effort = c.effort;
        for (auto base : { "http://127.0.0.1:9/v1", "https://openrouter.ai/api/v1" }) {
            auto body = JSONValue::parse(makeProvider(url(base)).makeURLRequest(request).body);
            // Reads whichever form the host got, so one expectation covers both.
            std::optional<JSONValue> sent = body["reasoning_effort"];
            if (auto reasoning = body["reasoning"])
                sent = (*reasoning)["effort"];
            EXPECT_EQ(sent ? sent->stringValue() : std::nullopt, c.word) << base;
        }
    }
}

TEST(OpenAICompatibleProvider, NoToolsAndNoSystemPromptLeaveTheirMembersOut)
{
    // Without tools there is no "tools" member, and without a system prompt there is no system
    // message.
    auto body = JSONValue::parse(makeProvider(url("http://127.0.0.1:9/v1")).makeURLRequest(hello()).body);
    EXPECT_FALSE(body["tools"]);
    EXPECT_EQ(body["messages"], JSONValue::parse(R"([{"role":"user","content":"hi"}])"));
}

// An assistant's text blocks are joined with "\n" and its tool uses become tool_calls with
// serialized arguments. Each tool result in a user message becomes its own "tool" message, placed
// ahead of the user's text, and gets "Error: " prefixed when flagged. Tool results under the
// assistant and tool uses under the user are dropped. An assistant with only calls gets a null
// content, and the "sig" signature is not sent.
TEST(OpenAICompatibleProvider, WireMessagesTurnBlocksIntoChatMessages)
{
    std::vector<Message> conversation {
        Message::user("List the files."),
        assistant({ TextBlock { "Looking." }, TextBlock { "Now." },
            ToolUseBlock { "call_1", "Write", JSONValue::parse(R"({"path":"/tmp/a b","content":"x","n":3})") },
            ToolUseBlock { "call_2", "Ls", JSONValue::Object {} }, ToolResultBlock { "ignored", "x", false } }),
        user({ ToolResultBlock { "call_1", "written", false }, ToolResultBlock { "call_2", "no such folder", true },
            TextBlock { "and then?" }, ToolUseBlock { "ignored", "X", JSONValue::Object {} } }),
        assistant({ ToolUseBlock { "call_3", "Read", JSONValue::parse(R"({"path":"/etc/hosts"})") } }),
        assistant({ ToolResultBlock { "nothing", "to send", false } }),
        user({ ToolResultBlock { "call_3", "", false } }),
        Message { Role::assistant, { TextBlock { "done" } }, std::string("sig") },
    };
    // The first argument is the system prompt; the empty one adds no system message.
    auto wire = OpenAICompatibleProvider::wireMessages("", conversation);
    auto expected = JSONValue::parse(R"([
        {"role":"user","content":"List the files."},
        {"role":"assistant","content":"Looking.\nNow.","tool_calls":[
            {"id":"call_1","type":"function","function":{"name":"Write","arguments":"{\"content\":\"x\",\"n\":3,\"path\":\"/tmp/a b\"}"}},
            {"id":"call_2","type":"function","function":{"name":"Ls","arguments":"{}"}}]},
        {"role":"tool","tool_call_id":"call_1","content":"written"},
        {"role":"tool","tool_call_id":"call_2","content":"Error: no such folder"},
        {"role":"user","content":"and then?"},
        {"role":"assistant","content":null,"tool_calls":[
            {"id":"call_3","type":"function","function":{"name":"Read","arguments":"{\"path\":\"/etc/hosts\"}"}}]},
        {"role":"tool","tool_call_id":"call_3","content":""},
        {"role":"assistant","content":"done"}
    ])");
    EXPECT_EQ(JSONValue(wire), expected) << JSONValue(wire).serialized({ .pretty = true });
    // Byte-exact: sorted keys, slashes as they are.
    auto arguments = wire[1]["tool_calls"]->asArray()->front().find("function")->find("arguments")->stringValue();
    EXPECT_EQ(arguments, R"({"content":"x","n":3,"path":"/tmp/a b"})");
}

// Reasoning arriving under both "reasoning" and "reasoning_content" becomes thinking. Tool-call
// fragments interleaved by index are reassembled per index and emitted after the text in index
// order. The Read call comes first although Grep's fragments lead each chunk. Usage and then the
// stop come last.
TEST_F(OpenAICompatibleProviderTest, StreamsReasoningTextToolCallsAndUsageInReplyOrder)
{
    std::string readArguments = R"({"path":"/tmp/notes.md","limit":20})";
    std::string grepArguments = R"({"pattern":"TODO","glob":"**/*.cpp"})";
    auto read = openai::splitToolCall(0, "call_read", "Read", readArguments, 5);
    auto grep = openai::splitToolCall(1, "call_grep", "Grep", grepArguments, 3);
    std::vector<std::string> events { openai::roleEvent(), openai::reasoningEvent("Let me "),
        openai::reasoningEvent("look.", "reasoning_content"), openai::textEvent("Reading "), openai::textEvent("both.") };
    // Fragments of the two calls arrive interleaved, sometimes both in one chunk.
    for (std::size_t i = 0; i < std::max(read.size(), grep.size()); ++i) {
        std::vector<openai::ToolCallFragment> fragments;
        if (i < grep.size())
            fragments.push_back(grep[i]);
        if (i < read.size())
            fragments.push_back(read[i]);
        events.push_back(openai::toolCallEvent(fragments));
    }
    events.push_back(openai::finishEvent("tool_calls"));
    // The expected usage is the first count minus the third for input: 1200 - 1000 = 200, with 80
    // and 1000 kept as they are.
    events.push_back(openai::usageEvent(1200, 80, 1000));
    events.push_back(openai::doneEvent());

    auto outcome = streamReply(openai::streamReply(events));

    EXPECT_FALSE(outcome.error) << show(outcome.error);
    // The usage precedes the stop even though the finish event arrived before the usage event.
    Events expected {
        ModelEvent::thinking("Let me "),
        ModelEvent::thinking("look."),
        ModelEvent::text("Reading "),
        ModelEvent::text("both."),
        ModelEvent::toolUse("call_read", "Read", JSONValue::parse(readArguments)),
        ModelEvent::toolUse("call_grep", "Grep", JSONValue::parse(grepArguments)),
        ModelEvent::usage(TokenUsage { 200, 80, 1000, 0 }),
        stop(ModelStopReason::toolUse),
    };
    EXPECT_EQ(outcome.events, expected) << show(outcome.events);
}

// content_filter has no stop reason of its own and maps to endTurn. textReply reports 10 input and
// 2 output tokens, as the expected usage shows.
TEST_F(OpenAICompatibleProviderTest, EachFinishReasonGivesItsStop)
{
    struct Case {
        const char* finishReason;
        ModelStopReason expected;
    };
    const Case cases[] = {
        { "stop", ModelStopReason::endTurn },
        { "length", ModelStopReason::maxTokens },
        { "tool_calls", ModelStopReason::toolUse },
        { "content_filter", ModelStopReason::endTurn },
    };
    for (auto& c : cases) {
        auto outcome = streamReply(openai::textReply({ "Hel", "lo" }, c.finishReason));
        EXPECT_FALSE(outcome.error) << show(outcome.error);
        Events expected { ModelEvent::text("Hel"), ModelEvent::text("lo"), ModelEvent::usage(TokenUsage { 10, 2, 0, 0 }),
            stop(c.expected) };
        EXPECT_EQ(outcome.events, expected) << c.finishReason << "\n" << show(outcome.events);
    }
}

TEST_F(OpenAICompatibleProviderTest, ReadsOnlyDataLinesUntilDone)
{
    std::string hi = openai::event(openai::chunk(JSONValue::object({ { "content", "hi" } })));
    // hi begins with "data: ", 6 characters; this copy drops the space after the colon.
    std::string hiCompact = "data:" + hi.substr(6);
    std::string stopChunk = openai::finishEvent("stop");
    // U+2028, U+0085 and U+2029 may stand raw inside JSON strings.
    std::string separators = "a\xE2\x80\xA8" "b\xC2\x85" "c\xE2\x80\xA9" "d";
    struct Case {
        const char* name;
        std::vector<std::string> body;
        Events expected;
    };
    // The field name is case-sensitive, so the "Data:" line is ignored along with event, comment,
    // id and retry lines. "[DONE]" may be padded with spaces and tabs. A finish reason alone ends
    // the reply normally. Once [DONE] is seen, even a later error event is never read.
    const Case cases[] = {
        { "no space after the colon, [DONE] padded", { hiCompact, "data: \t[DONE] \t\n\n" },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "other lines are ignored",
            { "event: message\n", ": keep-alive\n\n", "id: 7\nretry: 10\n", "Data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n",
                hi, "data: [DONE]\n\n" },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "payloads that are not JSON are skipped", { "data: {\"choices\":\n\n", "data: hello\n\n", hi, openai::doneEvent() },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "CRLF and CR end lines", { "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\rdata: [DONE]\r" },
            { ModelEvent::text("a"), ModelEvent::text("b"), stop(ModelStopReason::endTurn) } },
        { "a line may arrive in several pieces", { hi.substr(0, 9), hi.substr(9, 20), hi.substr(29), "data: [DO", "NE]\n" },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "a last line without its line break counts", { hi, "data: [DONE]" },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "nothing after [DONE] is read", { hi, openai::doneEvent(), openai::errorEvent("late", 500), hi },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "a finish reason without [DONE] ends normally", { hi, stopChunk },
            { ModelEvent::text("hi"), stop(ModelStopReason::endTurn) } },
        { "Unicode line separators do not split a payload",
            { "data: {\"choices\":[{\"delta\":{\"content\":\"" + separators + "\"}}]}\n\n", openai::doneEvent() },
            { ModelEvent::text(separators), stop(ModelStopReason::endTurn) } },
    };
    for (auto& c : cases) {
        auto outcome = streamReply(openai::streamReply(c.body));
        EXPECT_FALSE(outcome.error) << c.name << ": " << show(outcome.error);
        EXPECT_EQ(outcome.events, c.expected) << c.name << "\n" << show(outcome.events);
    }
}

// Any status but 200 is an API error, even 201. 429, 408, 502 and 503 are retryable, while 401,
// 400 and 201 are not. A JSON error given as a plain string becomes api_error with "unknown
// error". A body that is not JSON becomes http_error, using its first 200 characters, or "HTTP
// <status>" when empty. An error chunk mid-stream keeps the text before it. Broken tool arguments
// give invalidResponse, and a stream ending without a finish reason gives a network error.
TEST_F(OpenAICompatibleProviderTest, FailuresEndTheStreamWithTheirError)
{
    std::string html = "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center>"
                       "<hr><center>nginx</center><p>The upstream server did not answer in time. Please try again later.</p>"
                       "</body></html>";
    struct Case {
        const char* name;
        peers::ScriptedReply reply;
        Events events;
        ProviderError error;
    };
    const Case cases[] = {
        { "201 is not success", openai::errorReply(201, "odd", "created"), {}, ProviderError::api(201, "odd", "created", false) },
        { "401", openai::errorReply(401, "invalid_request_error", "Incorrect API key provided.", "invalid_api_key"), {},
            ProviderError::api(401, "invalid_request_error", "Incorrect API key provided.", false) },
        { "429", openai::errorReply(429, "requests", "Rate limit reached.", "rate_limit_exceeded"), {},
            ProviderError::api(429, "requests", "Rate limit reached.", true) },
        { "400 with a string error", openai::rawReply(400, "application/json", R"({"error":"bad request"})"), {},
            ProviderError::api(400, "api_error", "unknown error", false) },
        { "408", openai::rawReply(408, "text/plain", ""), {}, ProviderError::api(408, "http_error", "HTTP 408", true) },
        { "502 HTML", openai::rawReply(502, "text/html", html), {},
            ProviderError::api(502, "http_error", html.substr(0, 200), true) },
        { "503 empty", openai::rawReply(503, "text/plain", ""), {}, ProviderError::api(503, "http_error", "HTTP 503", true) },
        { "error chunk", openai::streamReply({ openai::textEvent("par"), openai::errorEvent("Provider overloaded", 502) }),
            { ModelEvent::text("par") }, ProviderError::api(502, "provider_error", "Provider overloaded", true) },
        { "invalid arguments",
            openai::streamReply({ openai::toolCallEvent({ { 0, "c1", "Edit", "{\"path\":" } }), openai::finishEvent("tool_calls"),
                openai::doneEvent() }),
            {}, ProviderError::invalidResponse("tool call arguments for Edit are not valid JSON") },
        { "ends before a finish reason", openai::streamReply({ openai::roleEvent(), openai::textEvent("half") }),
            { ModelEvent::text("half") }, ProviderError::network("the response ended before it finished") },
        { "empty body", openai::streamReply({}), {}, ProviderError::network("the response ended before it finished") },
    };
    for (auto& c : cases) {
        auto outcome = streamReply(c.reply);
        EXPECT_EQ(outcome.events, c.events) << c.name << "\n" << show(outcome.events);
        EXPECT_TRUE(outcome.error == c.error) << c.name << ": " << show(outcome.error);
    }
}

// A connection cut mid-reply is a network error even after a finish reason. Its detail differs
// from the one for a body that ended cleanly without finishing.
TEST_F(OpenAICompatibleProviderTest, AConnectionLostMidStreamIsANetworkErrorEvenAfterAFinishReason)
{
    const std::vector<std::string> bodies[] = {
        { openai::textEvent("par") },
        { openai::textEvent("par"), openai::finishEvent("stop") },
    };
    for (auto& body : bodies) {
        auto outcome = streamReply(openai::droppedReply(body));
        EXPECT_EQ(outcome.events, (Events { ModelEvent::text("par") })) << show(outcome.events);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), ProviderError::Kind::network) << show(outcome.error);
        EXPECT_NE(outcome.error->detail(), "the response ended before it finished");
    }
}

TEST(OpenAICompatibleProvider, AnUnreachableServerIsANetworkError)
{
    // Nothing is listening on a freshly chosen free port, so the connection fails. The result must
    // be a retryable network error with no events.
    auto base = url("http://127.0.0.1:" + std::to_string(peers::freeLoopbackPort()) + "/v1");
    auto outcome = collect(makeProvider(base).stream(hello()));
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ProviderError::Kind::network) << show(outcome.error);
    EXPECT_TRUE(outcome.error->isRetryable());
}

// 2000 events sent with a pause between chunks keep the reply running long after the stream is
// dropped. The test checks that dropping the stream closes the connection and releases the client.
TEST_F(OpenAICompatibleProviderTest, DroppingTheStreamMidReplyClosesTheConnectionAndEndsTheWork)
{
    std::vector<std::string> events { openai::roleEvent(), openai::textEvent("first") };
    for (int i = 0; i < 2000; ++i)
        events.push_back(openai::textEvent("more"));
    events.push_back(openai::finishEvent("stop"));
    events.push_back(openai::doneEvent());
    auto reply = openai::streamReply(events);
    reply.pauseBetweenChunks = 0.02;
    server.enqueue(openai::completionsPath, std::move(reply));

    auto client = std::make_shared<HTTPClient>();
    std::weak_ptr<HTTPClient> clientInUse = client;
    {
        // std::exchange leaves the provider holding the only strong reference to the client.
        auto provider = makeProvider(openai::baseURL(server), {}, "sk-test", std::exchange(client, nullptr));
        auto stream = provider.stream(hello());
        EXPECT_EQ(stream.next(), ModelEvent::text("first"));
        ASSERT_TRUE(server.waitForRequests(1, 30));
        // Exactly one server-side connection is open while reading. Leaving the block destroys the
        // stream and the provider.
        EXPECT_EQ(peers::openServerConnections(server.port()), 1u);
    }
    // The reply's task held the last reference to the client.
    EXPECT_TRUE(eventually([&] { return clientInUse.expired(); }));
    // The server must also see its connection closed.
    EXPECT_TRUE(eventually([&] { return peers::openServerConnections(server.port()) == 0; }));
}

TEST_F(OpenAICompatibleProviderTest, DroppingTheStreamDuringASilentStallEndsTheWork)
{
    // The reply sends its two events and then goes silent, so dropping the stream must end the
    // work even though no bytes arrive to wake the reader.
    server.enqueue(openai::completionsPath, openai::stalledReply({ openai::roleEvent(), openai::textEvent("wait") }, 120));
    auto client = std::make_shared<HTTPClient>();
    std::weak_ptr<HTTPClient> clientInUse = client;
    {
        auto provider = makeProvider(openai::baseURL(server), {}, "sk-test", std::exchange(client, nullptr));
        auto stream = provider.stream(hello());
        EXPECT_EQ(stream.next(), ModelEvent::text("wait"));
    }
    EXPECT_TRUE(eventually([&] { return clientInUse.expired(); }));
}

// A stream silent from the start, before its head or after its first event,
// is given up at the idle limit like one that stalls later.
TEST_F(OpenAICompatibleProviderTest, SilenceIsGivenUpAtTheIdleLimit)
{
    zephra::testing::ScriptedReply noHead = openai::textReply({ "never" });
    noHead.delayBeforeHead = 120;
    // Covers both a reply whose head is delayed and one that stalls after its role event. Each
    // waits far longer than the idle limit of 1 set below, so the network error comes from that
    // limit.
    for (const auto& silent : { noHead, openai::stalledReply({ openai::roleEvent() }, 120) }) {
        server.enqueue(openai::completionsPath, silent);
        auto provider = makeProvider(openai::baseURL(server));
        provider.idleTimeout = 1;
        auto outcome = collect(provider.stream(hello()));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), ProviderError::Kind::network) << show(outcome.error);
    }
    // Frees the stalled replies so the server can shut down.
    server.releaseStalls();
}

// Nothing is cached between calls. The same request twice gives two POSTs, each answered by its
// own queued reply in order.
TEST_F(OpenAICompatibleProviderTest, EveryCallSendsItsOwnRequest)
{
    server.enqueue(openai::completionsPath, openai::textReply({ "one" }));
    server.enqueue(openai::completionsPath, openai::textReply({ "two" }));
    auto provider = makeProvider(openai::baseURL(server));
    auto request = hello();
    auto first = collect(provider.stream(request));
    auto second = collect(provider.stream(request));
    EXPECT_EQ(first.events.front(), ModelEvent::text("one"));
    EXPECT_EQ(second.events.front(), ModelEvent::text("two"));
    EXPECT_EQ(server.requests().size(), 2u);
}
