/*
 * Checks how OpenAIStreamAssembler turns parsed streaming chat-completion chunks into ModelEvents
 * through consume, and how finish ends the stream. The helpers write chunks as JSON text: delta
 * wraps a delta object in a one-choice envelope, and toolFragment and arguments nest tool-call
 * pieces inside it. feed parses one chunk and consumes it, and run feeds a whole list and then
 * appends what finish returns, so a case can compare a full stream, stop event included. The cases
 * cover usage arithmetic, error chunks, reasoning precedence, tool-call assembly and order,
 * stop-reason choice, and tolerance of malformed chunks.
 */
#include "ZephraCodeKit/Providers/OpenAIStreamAssembler.h"

#include "ZephraModelKit/ProviderError.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace zephra;

namespace {

using Events = std::vector<ModelEvent>;

// Writes the events one per line through describe, for use in failure messages; an empty list
// prints a placeholder so that a mismatch against nothing still reads clearly.
std::string show(const Events& events)
{
    std::string text;
    for (auto& event : events)
        text += describe(event) + "\n";
    return text.empty() ? "(no events)" : text;
}

Events feed(OpenAIStreamAssembler& assembler, std::string_view json)
{
    // The text goes through JSONValue::parse first, so each chunk is written as JSON source; the
    // returned events are only the ones this one chunk produced.
    return assembler.consume(JSONValue::parse(json));
}

// Feeds every chunk, then finishes, collecting all events.
Events run(const std::vector<std::string>& chunks)
{
    OpenAIStreamAssembler assembler;
    Events all;
    for (auto& chunk : chunks) {
        auto events = feed(assembler, chunk);
        all.insert(all.end(), events.begin(), events.end());
    }
    // finish is called after every chunk has been fed, so its events (held calls and the single
    // stop) come last, as they would at the real end of a stream.
    auto closing = assembler.finish();
    all.insert(all.end(), closing.begin(), closing.end());
    return all;
}

// Returns the ProviderError that action throws; any other exception type propagates. If nothing is
// thrown, the test is marked failed and a placeholder network error is returned so the caller's
// comparison still runs.
ProviderError failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ProviderError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a ProviderError";
    return ProviderError::network("none");
}

// finishReason is spliced in as raw JSON, so the default gives a JSON null and a named reason must
// carry its own quotes, as in R"("stop")"; delta("{}") yields
// {"choices":[{"index":0,"delta":{},"finish_reason":null}]}.
std::string delta(std::string_view deltaJSON, std::string_view finishReason = "null")
{
    return R"({"choices":[{"index":0,"delta":)" + std::string(deltaJSON) + R"(,"finish_reason":)"
        + std::string(finishReason) + "}]}";
}

std::string toolFragment(int index, std::string_view members)
{
    // members is raw JSON appended after the index, so toolFragment(1, R"("id":"x")") yields a
    // tool_calls entry {"index":1,"id":"x"}.
    return delta(R"({"tool_calls":[{"index":)" + std::to_string(index) + "," + std::string(members) + "}]}");
}

std::string arguments(int index, std::string_view piece)
{
    // The piece is serialized as a JSON string so that quotes inside a partial object survive
    // escaping; the assembler has to join the pieces for each index before it can parse them.
    return toolFragment(index, R"("function":{"arguments":)" + JSONValue(piece).serialized() + "}");
}

ModelEvent usage(std::int64_t input, std::int64_t output, std::int64_t cacheRead)
{
    // The fourth TokenUsage field is always 0 in these expectations.
    return ModelEvent::usage(TokenUsage { input, output, cacheRead, 0 });
}

ModelEvent stop(ModelStopReason reason)
{
    return ModelEvent::stop(reason);
}

} // namespace

TEST(OpenAIStreamAssembler, UsageIsReadFromAnyChunkAndCachedTokensComeOffTheInput)
{
    struct Case {
        const char* usage;
        std::optional<ModelEvent> expected;
    };
    // Cached tokens come off the prompt count, so 100 - 30 gives 70, and when cached exceeds
    // prompt (10 vs 30) input clamps to 0. Missing, null or string counts read as 0, but a usage
    // object with neither prompt nor completion members, or a null usage, yields no event.
    const Case cases[] = {
        { R"({"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":30}})", usage(70, 20, 30) },
        { R"({"prompt_tokens":10,"completion_tokens":1,"prompt_tokens_details":{"cached_tokens":30}})", usage(0, 1, 30) },
        { R"({"completion_tokens":5})", usage(0, 5, 0) },
        { R"({"prompt_tokens":null})", usage(0, 0, 0) },
        { R"({"prompt_tokens":"12","completion_tokens":3})", usage(0, 3, 0) },
        { R"({"total_tokens":9})", std::nullopt },
        { R"(null)", std::nullopt },
    };
    for (auto& c : cases) {
        OpenAIStreamAssembler assembler;
        // An empty choices array leaves the usage member as the only thing that can produce an
        // event.
        auto events = feed(assembler, R"({"choices":[],"usage":)" + std::string(c.usage) + "}");
        Events expected;
        if (c.expected)
            expected.push_back(*c.expected);
        EXPECT_EQ(events, expected) << c.usage << "\n" << show(events);
    }
}

TEST(OpenAIStreamAssembler, ErrorChunksFailWithTheirCodeAsStatus)
{
    struct Case {
        const char* error;
        int status;
        const char* message;
        bool retryable;
    };
    // A numeric code becomes the status, while a string code or a non-object error falls back to
    // 200. The message defaults to "stream error", and 429, 502 and 503 are expected retryable
    // while 400 is not.
    const Case cases[] = {
        { R"({"message":"overloaded","code":503})", 503, "overloaded", true },
        { R"({"message":"slow down","code":429})", 429, "slow down", true },
        { R"({"message":"bad","code":400})", 400, "bad", false },
        { R"({"message":"bad key","code":"invalid_api_key"})", 200, "bad key", false },
        { R"({"code":502})", 502, "stream error", true },
        { R"("something broke")", 200, "stream error", false },
        { R"({})", 200, "stream error", false },
    };
    for (auto& c : cases) {
        OpenAIStreamAssembler assembler;
        // The same chunk carries content, so the throw must come before the content "lost" can
        // become an event.
        std::string chunk = R"({"error":)" + std::string(c.error) + R"(,"choices":[{"delta":{"content":"lost"}}]})";
        auto error = failureOf([&] { feed(assembler, chunk); });
        EXPECT_EQ(error, ProviderError::api(c.status, "provider_error", c.message, c.retryable)) << c.error;
    }
}

TEST(OpenAIStreamAssembler, ANullErrorMemberIsNoError)
{
    // A null error member counts as absent: the chunk yields text and usage, and finish adds the
    // endTurn stop mapped from "stop".
    auto events = run({ R"({"error":null,"choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":4,"completion_tokens":1}})" });
    EXPECT_EQ(events, (Events { ModelEvent::text("hi"), usage(4, 1, 0), stop(ModelStopReason::endTurn) })) << show(events);
}

TEST(OpenAIStreamAssembler, ReasoningWinsWhenPresentEvenAsNull)
{
    struct Case {
        const char* delta;
        Events expected;
    };
    // A "reasoning" key wins over reasoning_content even when it is null, and null then yields
    // nothing. Empty strings emit nothing, thinking comes before text whatever the member order,
    // and non-string content is ignored.
    const Case cases[] = {
        { R"({"reasoning":"think","reasoning_content":"other"})", { ModelEvent::thinking("think") } },
        { R"({"reasoning":null,"reasoning_content":"other"})", {} },
        { R"({"reasoning_content":"other"})", { ModelEvent::thinking("other") } },
        { R"({"reasoning":"","content":""})", {} },
        { R"({"content":"text","reasoning":"first"})", { ModelEvent::thinking("first"), ModelEvent::text("text") } },
        { R"({"content":42})", {} },
    };
    for (auto& c : cases) {
        OpenAIStreamAssembler assembler;
        auto events = feed(assembler, delta(c.delta));
        EXPECT_EQ(events, c.expected) << c.delta << "\n" << show(events);
    }
}

TEST(OpenAIStreamAssembler, ToolCallsAreAssembledFromFragmentsAndReturnedInIndexOrder)
{
    // Fragments for indices 1 and 0 arrive interleaved, and the argument text is joined per index
    // ("{\"pa" + "th\":...") and parsed only on release. Calls come out sorted by index, so call_a
    // comes first although index 1 appeared first; the "type" member is optional.
    auto events = run({
        toolFragment(1, R"("id":"call_b","function":{"name":"Grep","arguments":""})"),
        toolFragment(0, R"("id":"call_a","type":"function","function":{"name":"Read","arguments":"{\"pa"})"),
        arguments(1, R"({"pattern":)"),
        arguments(0, R"(th":"/tmp/a b"})"),
        arguments(1, R"("x"})"),
        delta("{}", R"("tool_calls")"),
    });
    Events expected {
        ModelEvent::toolUse("call_a", "Read", JSONValue::object({ { "path", "/tmp/a b" } })),
        ModelEvent::toolUse("call_b", "Grep", JSONValue::object({ { "pattern", "x" } })),
        stop(ModelStopReason::toolUse),
    };
    EXPECT_EQ(events, expected) << show(events);
}

TEST(OpenAIStreamAssembler, ToolCallDefaults)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        ModelEvent expected;
    };
    // A missing id becomes "call_" plus the index (2 gives "call_2"), and missing or
    // whitespace-only arguments become an empty object. Non-object JSON arguments pass through
    // unchanged, and a later non-empty id or name replaces the earlier one while an empty string
    // leaves it in place.
    const Case cases[] = {
        { "no id", { toolFragment(2, R"("function":{"name":"Glob","arguments":"{}"})") },
            ModelEvent::toolUse("call_2", "Glob", JSONValue::Object {}) },
        { "no arguments", { toolFragment(0, R"("id":"c1","function":{"name":"TodoRead"})") },
            ModelEvent::toolUse("c1", "TodoRead", JSONValue::Object {}) },
        { "blank arguments", { toolFragment(0, R"("id":"c1","function":{"name":"Ls","arguments":" \n\t "})") },
            ModelEvent::toolUse("c1", "Ls", JSONValue::Object {}) },
        { "arguments that are not an object", { toolFragment(0, R"("id":"c1","function":{"name":"X","arguments":"[1,2]"})") },
            ModelEvent::toolUse("c1", "X", JSONValue::array({ 1, 2 })) },
        { "no index and no name", { delta(R"({"tool_calls":[{"id":"c9","function":{"arguments":"{\"a\":1}"}}]})") },
            ModelEvent::toolUse("c9", "", JSONValue::object({ { "a", 1 } })) },
        { "a later id and name replace earlier ones",
            { toolFragment(0, R"("id":"old","function":{"name":"A"})"), toolFragment(0, R"("id":"new","function":{"name":"B"})"),
                toolFragment(0, R"("id":"","function":{"name":""})") },
            ModelEvent::toolUse("new", "B", JSONValue::Object {}) },
    };
    for (auto& c : cases) {
        auto events = run(c.chunks);
        // A call that is returned makes the stop toolUse even when no finish reason was given.
        EXPECT_EQ(events, (Events { c.expected, stop(ModelStopReason::toolUse) })) << c.name << "\n" << show(events);
    }
}

TEST(OpenAIStreamAssembler, AFinishReasonReleasesTheCallsAtOnceAndLaterFragmentsWaitForFinish)
{
    OpenAIStreamAssembler assembler;
    // The call is held and nothing is emitted until a finish reason arrives.
    EXPECT_TRUE(feed(assembler, toolFragment(0, R"("id":"a","function":{"name":"A","arguments":"{}"})")).empty());
    // Any finish reason, even "stop", releases the held calls from within that consume.
    EXPECT_EQ(feed(assembler, delta("{}", R"("stop")")), (Events { ModelEvent::toolUse("a", "A", JSONValue::Object {}) }));
    // A new fragment for index 0 after the release starts a fresh call, which stays held until
    // finish.
    EXPECT_TRUE(feed(assembler, toolFragment(0, R"("id":"b","function":{"name":"B","arguments":"{}"})")).empty());
    EXPECT_EQ(assembler.finish(),
        (Events { ModelEvent::toolUse("b", "B", JSONValue::Object {}), stop(ModelStopReason::toolUse) }));
}

TEST(OpenAIStreamAssembler, UnparsableArgumentsAreDroppedOnlyWhenTheReplyWasCutOff)
{
    std::vector<std::string> chunks {
        toolFragment(0, R"("id":"a","function":{"name":"Write","arguments":"{\"content\":\"unfinished"})"),
        toolFragment(1, R"("id":"b","function":{"name":"Read","arguments":"{}"})"),
    };
    auto cut = chunks;
    // A "length" finish reason marks the reply as cut off; with it, the Write call whose arguments
    // fail to parse is dropped silently and the stop becomes maxTokens.
    cut.push_back(delta("{}", R"("length")"));
    auto events = run(cut);
    EXPECT_EQ(events, (Events { ModelEvent::toolUse("b", "Read", JSONValue::Object {}), stop(ModelStopReason::maxTokens) }))
        << show(events);

    OpenAIStreamAssembler assembler;
    for (auto& chunk : chunks)
        feed(assembler, chunk);
    // With any other finish reason, the same unparsable arguments throw invalidResponse naming the
    // tool, and this happens during consume.
    auto error = failureOf([&] { feed(assembler, delta("{}", R"("tool_calls")")); });
    EXPECT_EQ(error, ProviderError::invalidResponse("tool call arguments for Write are not valid JSON"));
}

TEST(OpenAIStreamAssembler, UnparsableArgumentsWithoutAFinishReasonFailTheFinish)
{
    OpenAIStreamAssembler assembler;
    // With no finish reason at all, parsing waits for finish, which then throws.
    feed(assembler, toolFragment(0, R"("id":"a","function":{"name":"Bash","arguments":"{"})"));
    EXPECT_EQ(failureOf([&] { assembler.finish(); }),
        ProviderError::invalidResponse("tool call arguments for Bash are not valid JSON"));
}

TEST(OpenAIStreamAssembler, StopReasonFollowsTheLastFinishReasonAndWhetherACallWasReturned)
{
    const std::string call = toolFragment(0, R"("id":"a","function":{"name":"A","arguments":"{}"})");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        ModelStopReason expected;
    };
    // "stop" and "content_filter" map to endTurn, "length" to maxTokens, and "tool_calls" to
    // toolUse even when no call exists. A returned call forces toolUse, a later non-null reason
    // replaces an earlier one, and a null reason does not clear it.
    const Case cases[] = {
        { "stop", { delta(R"({"content":"x"})", R"("stop")") }, ModelStopReason::endTurn },
        { "length", { delta(R"({"content":"x"})", R"("length")") }, ModelStopReason::maxTokens },
        { "tool_calls without calls", { delta("{}", R"("tool_calls")") }, ModelStopReason::toolUse },
        { "content_filter", { delta("{}", R"("content_filter")") }, ModelStopReason::endTurn },
        { "stop after a call", { call, delta("{}", R"("stop")") }, ModelStopReason::toolUse },
        { "no finish reason", { delta(R"({"content":"x"})") }, ModelStopReason::endTurn },
        { "no finish reason, pending call", { call }, ModelStopReason::toolUse },
        { "the last reason counts", { delta("{}", R"("length")"), delta("{}", R"("stop")") }, ModelStopReason::endTurn },
        { "null keeps the earlier one", { delta("{}", R"("length")"), delta("{}", "null") }, ModelStopReason::maxTokens },
    };
    for (auto& c : cases) {
        auto events = run(c.chunks);
        // An ASSERT is used because calling back() on an empty vector is undefined.
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), stop(c.expected)) << c.name << "\n" << show(events);
    }
}

TEST(OpenAIStreamAssembler, FinishTwiceStopsOnce)
{
    OpenAIStreamAssembler assembler;
    // finish emits the stop only once; a second call returns nothing and the assembler stays
    // stopped.
    EXPECT_EQ(assembler.finish(), (Events { stop(ModelStopReason::endTurn) }));
    EXPECT_TRUE(assembler.finish().empty());
    EXPECT_TRUE(assembler.isStopped());
}

TEST(OpenAIStreamAssembler, WithinOneChunkThinkingComesBeforeTextBeforeCallsBeforeUsage)
{
    OpenAIStreamAssembler assembler;
    // The call is fed in an earlier chunk so that this chunk's "tool_calls" reason releases it
    // between the text and the usage.
    feed(assembler, toolFragment(0, R"("id":"a","function":{"name":"A","arguments":"{}"})"));
    auto events = feed(assembler,
        R"({"choices":[{"delta":{"content":"t","reasoning":"r"},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})");
    Events expected {
        ModelEvent::thinking("r"),
        ModelEvent::text("t"),
        ModelEvent::toolUse("a", "A", JSONValue::Object {}),
        usage(1, 2, 0),
    };
    EXPECT_EQ(events, expected) << show(events);
}

TEST(OpenAIStreamAssembler, OddShapesYieldNothingAndNeverFail)
{
    // Each shape yields no events and throws nothing: a non-object chunk, choices that is not an
    // array, a non-object choice or delta, a non-string finish_reason, and tool_calls entries or a
    // tool_calls member of the wrong type.
    const char* chunks[] = {
        R"({})",
        R"([1,2])",
        R"("text")",
        R"({"choices":{"delta":{"content":"x"}}})",
        R"({"choices":[]})",
        R"({"choices":[7]})",
        R"({"choices":[{"delta":"x","finish_reason":7}]})",
        R"({"choices":[{"delta":{"tool_calls":[3,"x",null]}}]})",
        R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
    };
    OpenAIStreamAssembler assembler;
    for (auto chunk : chunks)
        EXPECT_TRUE(feed(assembler, chunk).empty()) << chunk;
    // The numeric finish_reason 7 must not have been recorded, and no stray call may be held, so
    // finish yields only the endTurn stop.
    EXPECT_FALSE(assembler.finishReason());
    EXPECT_EQ(assembler.finish(), (Events { stop(ModelStopReason::endTurn) }));
}

TEST(OpenAIStreamAssembler, OnlyTheFirstChoiceIsRead)
{
    // The second choice's content and its "length" reason are ignored, so the stop stays endTurn.
    auto events = run({ R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"},"finish_reason":"length"}]})" });
    EXPECT_EQ(events, (Events { ModelEvent::text("one"), stop(ModelStopReason::endTurn) })) << show(events);
}
