#include "ServiceTestSupport.h"

#include "ZephraModelKit/Service/GatewayReplyReader.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zephra;
using namespace zephra::testing;

namespace {

const std::string messagesPath = "/api/v1/agent/messages";

// Holds what a stream produced before it ended, together with the exception it threw, if any.
struct Outcome {
    std::vector<ModelEvent> events;
    std::exception_ptr error;

    // Rethrows the stored exception to catch it as a ProviderError. No exception, or any other
    // type, yields an empty optional.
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
    // Renders the events one per line for failure messages.
    std::string described() const
    {
        std::string out;
        for (const ModelEvent& event : events)
            out += describe(event) + "\n";
        return out;
    }
};

// Pulls events until next() returns none. A throw stops collection but keeps the events already
// received, so tests can check what arrived before a failure.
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

Message assistant(std::string text, std::optional<std::string> signature)
{
    Message message;
    message.role = Role::assistant;
    message.content.push_back(TextBlock { std::move(text) });
    message.signature = std::move(signature);
    return message;
}

class GatewayProviderTest : public ::testing::Test {
protected:
    ZephraServiceStandIn service;
    TokenSource tokens;
    EventLog log;
    // Shared by every provider this fixture builds, so the cutoff and transcribed ids from one
    // stream carry into the next; the folding test depends on this.
    std::shared_ptr<HistoryTrust> trust = std::make_shared<HistoryTrust>();

    // Builds a new provider per call with a fixed model, session id and kind "main". The effort
    // given here is the provider-level default.
    ZephraGatewayProvider provider(std::optional<std::string> effort = std::nullopt)
    {
        return ZephraGatewayProvider(*URL::parse(service.baseURL()), "zephra-pro", "session-1", "main", effort,
            std::nullopt, std::nullopt, tokens.provider(), std::make_shared<HTTPClient>(), trust, log.observer());
    }
    // Each ModelRequest carries its own id, which the provider sends as clientRequestId.
    static ModelRequest request(std::vector<Message> messages = { Message::user("Olá") })
    {
        ModelRequest request;
        request.messages = std::move(messages);
        return request;
    }
    // Queues the lines as one streamed reply, then streams the request through a fresh provider.
    Outcome run(const std::vector<std::string>& lines, const ModelRequest& request = GatewayProviderTest::request())
    {
        service.server().enqueue(messagesPath, gateway::streamed(lines));
        return collect(provider().stream(request));
    }
    // Parsed bodies of every request sent to the messages path, in the order sent.
    std::vector<JSONValue> sentBodies() const
    {
        std::vector<JSONValue> bodies;
        for (auto& request : service.requests(messagesPath))
            bodies.push_back(request.json());
        return bodies;
    }
};

TEST_F(GatewayProviderTest, StreamsTextAndStopsAtMessageStop)
{
    auto outcome = run({ gateway::textDelta("A"), gateway::textDelta("B"), gateway::messageStop() });
    EXPECT_EQ(outcome.events,
        (std::vector<ModelEvent> { ModelEvent::text("A"), ModelEvent::text("B"), ModelEvent::stop(ModelStopReason::endTurn) }));
    EXPECT_FALSE(outcome.error) << outcome.described();
}

TEST_F(GatewayProviderTest, ReplyWithoutMessageStopFails)
{
    // The events before the missing stop are still delivered, then a network error ends the
    // stream.
    auto outcome = run({ gateway::textDelta("A"), gateway::textDelta("B") });
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { ModelEvent::text("A"), ModelEvent::text("B") }));
    EXPECT_EQ(outcome.providerError(), ProviderError::network("the gateway stream ended before the turn finished"));
}

TEST_F(GatewayProviderTest, ReadsEveryLineKind)
{
    // Lines that are not JSON, not objects, have no string type, have an unknown type, are blank,
    // or lack their needed field yield nothing. A \r\n ending is accepted, and U+2028, U+2029 and
    // U+0085 stay inside the text.
    auto outcome = run({
        gateway::thinkingDelta("pensando"),
        gateway::toolUse("t1", "Read", JSONValue::object({ { "path", "a" } })),
        R"({"type":"tool_use","id":"t2","name":"Glob"})" "\n",
        R"({"type":"tool_use","name":"NoId"})" "\n",
        R"({"type":"tool_use","id":"t3","name":"Odd","input":"text"})" "\n",
        R"({"type":"usage","input":12.5,"output":"7"})" "\n",
        R"({"type":"usage","input":1e30,"output":2,"cacheRead":3,"cacheWrite":4})" "\n",
        R"({"type":"cost"})" "\n",
        R"({"type":"cost","credits":3})" "\n",
        R"({"type":"text_delta"})" "\n",
        R"({"type":"history_signature"})" "\n",
        "not json\n",
        "[1,2]\n",
        R"({"text":"no type"})" "\n",
        R"({"type":7,"text":"numeric type"})" "\n",
        R"({"type":"ping"})" "\n",
        "\n\r\n",
        "{\"type\":\"text_delta\",\"text\":\"linha\u2028separada\u2029e\u0085fim\"}\r\n",
        gateway::messageStop("tool_use"),
        gateway::historySignature("sig-9"),
        gateway::cost(2),
    });
    // A tool use without input gets an empty object, and a non-object input is kept as given.
    // Usage 12.5 rounds to 13, while a string count or an out-of-range 1e30 reads as 0. The
    // signature and cost after the stop are still read.
    EXPECT_EQ(outcome.events,
        (std::vector<ModelEvent> {
            ModelEvent::thinking("pensando"),
            ModelEvent::toolUse("t1", "Read", JSONValue::object({ { "path", "a" } })),
            ModelEvent::toolUse("t2", "Glob", JSONValue(JSONObject())),
            ModelEvent::toolUse("t3", "Odd", JSONValue("text")),
            ModelEvent::usage({ 13, 0, 0, 0 }),
            ModelEvent::usage({ 0, 2, 3, 4 }),
            ModelEvent::cost(0),
            ModelEvent::cost(3),
            ModelEvent::text("linha\u2028separada\u2029e\u0085fim"),
            ModelEvent::stop(ModelStopReason::toolUse),
            ModelEvent::historySignature("sig-9"),
            ModelEvent::cost(2),
        }))
        << outcome.described();
    EXPECT_FALSE(outcome.error);
}

TEST_F(GatewayProviderTest, StopReasons)
{
    // Only max_tokens and tool_use have their own reasons; stop_sequence and a missing reason both
    // map to endTurn.
    const std::pair<std::optional<std::string_view>, ModelStopReason> cases[] = {
        { "max_tokens", ModelStopReason::maxTokens },
        { "tool_use", ModelStopReason::toolUse },
        { "end_turn", ModelStopReason::endTurn },
        { "stop_sequence", ModelStopReason::endTurn },
        { std::nullopt, ModelStopReason::endTurn },
    };
    for (auto& [reason, expected] : cases) {
        auto outcome = run({ gateway::messageStop(reason) });
        EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { ModelEvent::stop(expected) }));
    }
    // A non-string stop reason is treated like a missing one.
    auto numeric = run({ R"({"type":"message_stop","stopReason":3})" "\n" });
    EXPECT_EQ(numeric.events, (std::vector<ModelEvent> { ModelEvent::stop(ModelStopReason::endTurn) }));
}

TEST_F(GatewayProviderTest, ErrorLineFailsTheStreamEvenAfterMessageStop)
{
    // A bare error line fails with status 200, type provider_error and message "stream error", not
    // retryable. Lines after it are never read.
    auto bare = run({ gateway::textDelta("A"), R"({"type":"error"})" "\n", gateway::textDelta("never") });
    EXPECT_EQ(bare.events, (std::vector<ModelEvent> { ModelEvent::text("A") }));
    EXPECT_EQ(bare.providerError(), ProviderError::api(200, "provider_error", "stream error", false));

    // The error comes after message_stop and still fails the stream; its code, message and
    // retryable flag are taken from the line.
    auto late = run({ gateway::messageStop(), gateway::error("overloaded", "busy", true) });
    EXPECT_EQ(late.events, (std::vector<ModelEvent> { ModelEvent::stop(ModelStopReason::endTurn) }));
    EXPECT_EQ(late.providerError(), ProviderError::api(200, "overloaded", "busy", true));
}

TEST_F(GatewayProviderTest, RequestBody)
{
    ModelRequest first = request({ Message::user("Oi") });
    first.tools.push_back({ "Read", "Reads a file", JSONValue::object({ { "type", "object" } }) });
    run({ gateway::messageStop() }, first);

    ModelRequest second = request();
    second.system = "Você é útil.";
    second.effort = ReasoningEffort::high;
    service.server().enqueue(messagesPath, gateway::streamed({ gateway::messageStop() }));
    auto limited = provider("medium");
    limited.maxOutputTokens = 4096;
    limited.maxCreditsPerTurn = 50;
    collect(limited.stream(second));
    service.server().enqueue(messagesPath, gateway::streamed({ gateway::messageStop() }));
    collect(limited.stream(first)); // no effort of its own: the provider's

    auto sent = service.requests(messagesPath);
    ASSERT_EQ(sent.size(), 3u);
    // The request asks for newline-delimited JSON and carries the token as a bearer token.
    EXPECT_EQ(sent[0].header("Accept"), "application/x-ndjson");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    JSONValue body = sent[0].json();
    // With no system prompt, effort or limits, those keys are absent entirely. A tool's schema is
    // sent under input_schema.
    EXPECT_EQ(body,
        JSONValue::object({
            { "modelId", "zephra-pro" },
            { "messages", JSONValue::array({ Message::user("Oi").toJSON() }) },
            { "tools",
                JSONValue::array({ JSONValue::object({ { "name", "Read" }, { "description", "Reads a file" },
                    { "input_schema", JSONValue::object({ { "type", "object" } }) } }) }) },
            { "meta",
                JSONValue::object({ { "sessionId", "session-1" }, { "clientRequestId", first.id.lowerText() },
                    { "kind", "main" } }) },
        }));
    // The request's own effort wins over the provider's "medium". The output-token limit and the
    // per-turn credit budget appear only when set.
    JSONValue withLimits = sent[1].json();
    EXPECT_EQ(withLimits["system"], JSONValue("Você é útil."));
    EXPECT_EQ(withLimits["effort"], JSONValue("high"));
    EXPECT_EQ(withLimits["maxOutputTokens"], JSONValue(4096));
    EXPECT_EQ(withLimits["budget"], JSONValue::object({ { "maxCreditsThisTurn", 50 } }));
    EXPECT_EQ(sent[2].json()["effort"], JSONValue("medium"));
    // The same request keeps its id.
    EXPECT_EQ(sent[2].json()["meta"]->find("clientRequestId")->stringValue(), first.id.lowerText());
}

TEST_F(GatewayProviderTest, RetriesWithARefreshedTokenAndReportsEachAttempt)
{
    service.acceptToken("token-2");
    auto outcome = collect(provider().stream(request()));
    EXPECT_FALSE(outcome.error) << outcome.described();
    EXPECT_EQ(tokens.requests(), (std::vector<bool> { false, true }));
    EXPECT_EQ(log.statuses(), (std::vector<std::optional<int>> { 401, 200 }));
    EXPECT_EQ(log.records().at(0).path, messagesPath);
}

TEST_F(GatewayProviderTest, RefusalsArriveThroughTheStream)
{
    // With no credits, the refusal ends the stream before any event arrives.
    service.setCredits(0);
    auto outcome = collect(provider().stream(request()));
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_TRUE(outcome.providerError());
    EXPECT_TRUE(outcome.providerError()->isOutOfCredits());

    // Neither the first nor the refreshed token is accepted, so the error reads as an ended
    // session.
    service.acceptToken("nobody");
    auto ended = collect(provider().stream(request()));
    ASSERT_TRUE(ended.providerError());
    EXPECT_TRUE(ended.providerError()->isSessionEnded());
}

// The service signs each reply; history it cannot verify is refused once and
// then resent folded into a transcript.
TEST_F(GatewayProviderTest, UnverifiedHistoryIsResentFoldedOnce)
{
    auto firstTurn = collect(provider().stream(request({ Message::user("Um") })));
    ASSERT_FALSE(firstTurn.error) << firstTurn.described();
    std::string signature;
    for (auto& event : firstTurn.events) {
        if (auto sig = event.as<ModelEvent::HistorySignature>())
            signature = sig->signature;
    }
    ASSERT_FALSE(signature.empty());

    std::vector<Message> history = { Message::user("Um"), assistant("Eco: Um", signature), Message::user("Dois") };
    // Signed history is sent as-is, all three messages.
    auto verified = collect(provider().stream(request(history)));
    EXPECT_FALSE(verified.error) << verified.described();
    EXPECT_EQ(sentBodies().back()["messages"]->asArray()->size(), 3u);

    service.forgetSignatures(); // as after a restart of the service
    ModelRequest refused = request(history);
    auto resent = collect(provider().stream(refused));
    EXPECT_FALSE(resent.error) << resent.described();
    auto bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[2]["messages"]->asArray()->size(), 3u);
    auto folded = *bodies[3]["messages"]->asArray();
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(bodies[3]["meta"]->find("clientRequestId")->stringValue(), refused.id.lowerText());
    EXPECT_EQ(trust->cutoff(), 3);
    EXPECT_TRUE(trust->isTranscribed(refused.id));

    // A retry of the same request goes straight to the folded form.
    collect(provider().stream(refused));
    // Exactly one more body was sent, already folded, with no refused attempt first.
    EXPECT_EQ(sentBodies().back()["messages"]->asArray()->size(), 1u);
    EXPECT_EQ(sentBodies().size(), 5u);

    // A longer history of the same provider folds what was refused.
    std::string newSignature = service.issueSignature();
    auto longer = history;
    longer.push_back(assistant("Eco: Dois", newSignature));
    longer.push_back(Message::user("Três"));
    auto next = collect(provider().stream(request(longer)));
    EXPECT_FALSE(next.error) << next.described();
    auto messages = *sentBodies().back()["messages"]->asArray();
    ASSERT_EQ(messages.size(), 3u); // transcript + carried "Dois", then A2, U3
    EXPECT_EQ(messages[1]["signature"], JSONValue(newSignature));

    // A shorter history than the cutoff folds nothing on that account.
    service.server().enqueue(messagesPath, gateway::streamed({ gateway::messageStop() }));
    // One message is shorter than the cutoff, so it is sent unchanged.
    collect(provider().stream(request({ Message::user("Novo") })));
    EXPECT_EQ(sentBodies().back()["messages"]->asArray()->at(0), Message::user("Novo").toJSON());
}

TEST_F(GatewayProviderTest, SecondRefusalOrAnotherTypeFails)
{
    // The resend is refused again. The second refusal's message is reported, and no third request
    // is made.
    service.server().enqueue(messagesPath, gateway::refused(422, "history_unverified"));
    service.server().enqueue(messagesPath, gateway::refused(422, "history_unverified", "still"));
    auto twice = collect(provider().stream(request()));
    EXPECT_EQ(twice.providerError(), ProviderError::api(422, "history_unverified", "still", false));
    EXPECT_EQ(service.requests(messagesPath).size(), 2u);

    // A refusal of another type is not retried, so the request count rises by one.
    service.server().enqueue(messagesPath, gateway::refused(422, "invalid_tools", "bad"));
    auto other = collect(provider().stream(request()));
    EXPECT_EQ(other.providerError(), ProviderError::api(422, "invalid_tools", "bad", false));
    EXPECT_EQ(service.requests(messagesPath).size(), 3u);
}

TEST_F(GatewayProviderTest, StreamCutMidwayIsANetworkFailureAfterTheEventsSoFar)
{
    // The connection drops after the chunk. The text still arrives, then a retryable network error
    // follows.
    ScriptedReply cut = gateway::streamed({ gateway::textDelta("meio") });
    cut.dropAfterChunks = true;
    service.server().enqueue(messagesPath, cut);
    auto outcome = collect(provider().stream(request()));
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { ModelEvent::text("meio") }));
    ASSERT_TRUE(outcome.providerError());
    EXPECT_EQ(outcome.providerError()->kind(), ProviderError::Kind::network);
    EXPECT_TRUE(outcome.providerError()->isRetryable());
}

TEST_F(GatewayProviderTest, StalledStreamTimesOutAndIsReported)
{
    ScriptedReply stalled = gateway::streamed({ gateway::textDelta("antes") });
    stalled.stallAfterChunks = 120;
    service.server().enqueue(messagesPath, stalled);
    auto quick = provider();
    quick.timeoutInterval = 1;
    auto outcome = collect(quick.stream(request()));
    service.server().releaseStalls();
    EXPECT_EQ(outcome.events, (std::vector<ModelEvent> { ModelEvent::text("antes") }));
    ASSERT_TRUE(outcome.providerError());
    EXPECT_EQ(outcome.providerError()->kind(), ProviderError::Kind::network);
    // Two finished records are expected. The first has the 200 and no timeout; the second, for the
    // same path and status, is flagged as timed out.
    auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].as<HTTPCallEvent::Finished>()->record.status, 200);
    EXPECT_FALSE(events[0].as<HTTPCallEvent::Finished>()->record.timedOut);
    auto timedOut = events[1].as<HTTPCallEvent::Finished>()->record;
    EXPECT_EQ(timedOut.status, 200);
    EXPECT_TRUE(timedOut.timedOut);
    EXPECT_EQ(timedOut.path, messagesPath);
}

// Silence from the start, before the reply's head or before its first line,
// is given up at the limit as well.
TEST_F(GatewayProviderTest, SilenceFromTheStartIsGivenUp)
{
    // One reply withholds its head; the other sends a head but no line. Both must end with a
    // network error under the same limit.
    ScriptedReply noHead = gateway::streamed({ gateway::textDelta("never") });
    noHead.delayBeforeHead = 120;
    ScriptedReply noLine = gateway::streamed({});
    noLine.stallAfterChunks = 120;
    for (const auto& silent : { noHead, noLine }) {
        service.server().enqueue(messagesPath, silent);
        auto quick = provider();
        quick.timeoutInterval = 1;
        auto outcome = collect(quick.stream(request()));
        ASSERT_TRUE(outcome.providerError());
        EXPECT_EQ(outcome.providerError()->kind(), ProviderError::Kind::network);
    }
    service.server().releaseStalls();
}

TEST_F(GatewayProviderTest, StoppingTheConsumerEndsTheWorkQuietly)
{
    ScriptedReply stalled = gateway::streamed({ gateway::textDelta("primeiro") });
    stalled.stallAfterChunks = 120;
    service.server().enqueue(messagesPath, stalled);
    // Only the first event is pulled, then the stream is cancelled while the reply is stalled.
    auto stream = provider().stream(request());
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, ModelEvent::text("primeiro"));
    stream.cancel(); // returns once the producer has ended
    service.server().releaseStalls();
    // Only the earlier 200 record is logged; cancelling adds none.
    EXPECT_EQ(log.events().size(), 1u); // the 200; nothing for the cancellation
}

TEST_F(GatewayProviderTest, InsecureServiceAddressFailsWithoutSendingTheToken)
{
    // A plain-http address fails with a network error before any token is requested. This provider
    // is given no client and no trust.
    ZephraGatewayProvider insecure(*URL::parse("http://gateway.example.com/"), "m", "s", "main", std::nullopt,
        std::nullopt, std::nullopt, tokens.provider(), nullptr, nullptr, log.observer());
    auto outcome = collect(insecure.stream(request()));
    ASSERT_TRUE(outcome.providerError());
    EXPECT_EQ(outcome.providerError()->kind(), ProviderError::Kind::network);
    EXPECT_TRUE(tokens.requests().empty());
}

} // namespace

namespace {

// The fast path for text pieces must read exactly what the JSON parser reads,
// and leave everything it is unsure of to the parser.
TEST(GatewayReplyReader, FastPathAgreesWithTheParser)
{
    // Accepted cases cover escapes including a surrogate pair and "\/", raw non-ASCII, and empty
    // text. The fast path declines anything else: trailing space, extra keys, lone surrogates, bad
    // escapes, cut UTF-8, raw control characters and reordered keys.
    const std::pair<std::string, std::optional<ModelEvent>> cases[] = {
        { R"({"type":"text_delta","text":"plain"})", ModelEvent::text("plain") },
        { R"({"type":"thinking_delta","text":"hmm"})", ModelEvent::thinking("hmm") },
        { R"({"type":"text_delta","text":"a\"b\\c\/d\n\t\u00e9\ud83d\ude80"})", ModelEvent::text("a\"b\\c/d\n\té🚀") },
        { "{\"type\":\"text_delta\",\"text\":\"raw é \u2028 sep\"}", ModelEvent::text("raw é \u2028 sep") },
        { R"({"type":"text_delta","text":""})", ModelEvent::text("") },
        { R"({"type":"text_delta","text":"x"} )", std::nullopt },      // trailing space: the parser decides
        { R"({"type":"text_delta","text":"x","extra":1})", std::nullopt },
        { R"({"type":"text_delta","text":"\ud83d"})", std::nullopt },  // lone surrogate
        { R"({"type":"text_delta","text":"\x"})", std::nullopt },      // bad escape
        { "{\"type\":\"text_delta\",\"text\":\"\xC3\"}", std::nullopt }, // cut UTF-8
        { "{\"type\":\"text_delta\",\"text\":\"a\tb\"}", std::nullopt }, // raw control character
        { R"({"text":"x","type":"text_delta"})", std::nullopt },
    };
    for (auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        auto fast = GatewayReplyReader().fastDelta(line);
        EXPECT_EQ(fast, expected);
        if (!fast)
            continue;
        // Whenever the fast path answers, its text must equal what the full parser reads from the
        // same line.
        JSONValue parsed = JSONValue::parse(line);
        EXPECT_EQ(fast->as<ModelEvent::Text>() ? fast->as<ModelEvent::Text>()->text : fast->as<ModelEvent::Thinking>()->text,
            *parsed["text"]->stringValue());
    }
    // What the fast path leaves goes through the parser with the same result.
    GatewayReplyReader reader;
    std::vector<ModelEvent> events;
    // These lines are the ones declined above; through read() they still yield text, and the cut
    // byte becomes U+FFFD.
    reader.read(R"({"text":"x","type":"text_delta"})", events);
    reader.read(R"({"type":"text_delta","text":"y"} )", events);
    reader.read("{\"type\":\"text_delta\",\"text\":\"\xC3\"}", events); // read with U+FFFD
    EXPECT_EQ(events, (std::vector<ModelEvent> { ModelEvent::text("x"), ModelEvent::text("y"), ModelEvent::text("\uFFFD") }));
}

// A line is UTF-8 with U+FFFD for every ill-formed sequence: a damaged byte
// changes a piece of text, never loses the line.
TEST(GatewayReplyReader, LinesWithInvalidUTF8AreReadWithReplacementCharacters)
{
    GatewayReplyReader reader;
    std::vector<ModelEvent> events;
    // Each ill-formed sequence becomes one U+FFFD: \xFF and the \xC3 before "(" give two, and the
    // truncated \xE2\x82 gives one.
    EXPECT_TRUE(reader.read("{\"type\":\"text_delta\",\"text\":\"a\xFF\xC3(b\"}", events));
    EXPECT_TRUE(reader.read("{\"type\":\"thinking_delta\",\"text\":\"\xE2\x82\"}", events));
    EXPECT_EQ(events, (std::vector<ModelEvent> { ModelEvent::text("a\uFFFD\uFFFD(b"), ModelEvent::thinking("\uFFFD") }));
    EXPECT_FALSE(reader.finished());
    // The bad byte sits in an unrelated field, so the stop is still read and the reader counts as
    // finished.
    EXPECT_TRUE(reader.read("{\"type\":\"message_stop\",\"note\":\"\x80\"}", events));
    EXPECT_TRUE(reader.finished());
    // Still no JSON after the decoding: skipped as before.
    auto before = events.size();
    // The bad byte lies outside any string, so the repaired line is still not JSON. It is skipped,
    // and read() still returns true.
    EXPECT_TRUE(reader.read("{\"type\":\"text_delta\",\xFF}", events));
    EXPECT_EQ(events.size(), before);
}

} // namespace
