/*
 * Tests the Anthropic stream assembler, which turns each parsed server-sent event into at most one
 * ModelEvent or a thrown ProviderError. The helpers push JSON text through JSONValue::parse into
 * consume, build tool-input and text deltas, and catch the errors the tests expect. Per-event
 * tests cover usage growth, text and thinking pieces, and tool blocks keyed by index whose pieces
 * are joined and parsed at their stop. They also cover stop reasons stored by message_delta and
 * reported once by message_stop, finish or endOfStream, and stream error events. Later tests
 * require consumePayload on raw text, and the byte decoder on bodies cut anywhere, to match the
 * general parse-then-consume path exactly.
 */
#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"

#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/ProviderError.h"
#include "Peers/AnthropicBodyReference.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Parses the text first, so malformed JSON throws JSONError from the parser before the assembler
// sees it; the assembler's own result or ProviderError passes straight through.
std::optional<ModelEvent> feed(AnthropicStreamAssembler& assembler, std::string_view json)
{
    return assembler.consume(JSONValue::parse(json));
}

// Runs the action and returns the ProviderError it throws. If nothing is thrown, a non-fatal test
// failure is recorded and a network error is still returned, so the caller's comparison can run.
// Other exception types are not caught here.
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

// Builds the expected usage event; the cache counts default to zero because most tests only check
// input and output.
ModelEvent usage(std::int64_t input, std::int64_t output, std::int64_t cacheRead = 0, std::int64_t cacheCreation = 0)
{
    return ModelEvent::usage(TokenUsage { input, output, cacheRead, cacheCreation });
}

// Opens a tool_use block at index 1 with an empty input object; toolStop closes that same index,
// and inputDelta targets it by default.
constexpr const char* toolStart
    = R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"Read","input":{}}})";
constexpr const char* toolStop = R"({"type":"content_block_stop","index":1})";

// Serializing the piece as a JSON string escapes its quotes, backslashes and line breaks, so any
// fragment, even half a key, fits inside partial_json; the assembler must unescape the fragments
// and join them itself.
std::string inputDelta(std::string_view piece, int index = 1)
{
    return R"({"type":"content_block_delta","index":)" + std::to_string(index)
        + R"(,"delta":{"type":"input_json_delta","partial_json":)" + JSONValue(piece).serialized() + "}}";
}

} // namespace

TEST(AnthropicStreamAssembler, MessageStartReportsAllFourCounts)
{
    AnthropicStreamAssembler assembler;
    auto event = feed(assembler,
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":2,"cache_read_input_tokens":30,"cache_creation_input_tokens":40}}})");
    EXPECT_EQ(event, usage(10, 2, 30, 40));
}

TEST(AnthropicStreamAssembler, MessageStartWithoutUsageOrWithOddCountsReadsZero)
{
    AnthropicStreamAssembler assembler;
    EXPECT_EQ(feed(assembler, R"({"type":"message_start","message":{}})"), usage(0, 0));
    // A string count and a boolean count are not numbers, so both read as zero rather than being
    // converted or making the call fail.
    EXPECT_EQ(feed(assembler, R"({"type":"message_start","message":{"usage":{"input_tokens":"7","output_tokens":true}}})"),
        usage(0, 0));
    // The start count of 0 is what later growth is measured from.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":5}})"), usage(0, 5));
}

// Counts near the 64-bit limits, or negative ones, never overflow: a negative
// count reads as absent.
TEST(AnthropicStreamAssembler, UsageNearTheLimitsNeverOverflows)
{
    AnthropicStreamAssembler assembler;
    // Input of -5 reads as 0, while the huge output count is kept whole and becomes the base for
    // later growth.
    EXPECT_EQ(feed(assembler, R"({"type":"message_start","message":{"usage":{"input_tokens":-5,"output_tokens":9000000000000000000}}})"),
        usage(0, 9000000000000000000));
    // This message_delta yields no event at all, and the stored base stays at 9000000000000000000.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":-9000000000000000000}})"),
        std::nullopt);
    // 9000000000000001024 minus 9000000000000000000 gives 1024, measured from the base that
    // outlived the negative count.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":9000000000000001024}})"),
        usage(0, 1024));
    // Zero is present but below the base, so an event with growth 0 comes out, unlike the negative
    // count above, which gave none.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":0}})"), usage(0, 0));
}

TEST(AnthropicStreamAssembler, OutputUsageIsReportedAsNonNegativeGrowth)
{
    AnthropicStreamAssembler assembler;
    EXPECT_EQ(feed(assembler, R"({"type":"message_start","message":{"usage":{"output_tokens":1}}})"), usage(0, 1));
    // 57 minus the start count of 1 gives 56 new output tokens.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":57}})"), usage(0, 56));
    // 40 is below the stored 57, so the growth is clamped to 0, yet an event is still produced.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":40}})"), usage(0, 0));
    // 60 minus 57 gives 3, so the base stayed at the highest count seen, 57, and not at the lower
    // 40.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{},"usage":{"output_tokens":60}})"), usage(0, 3));
    // A message_delta without usage gives no event; storing a reason alone reports nothing until
    // the stop.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"), std::nullopt);
}

TEST(AnthropicStreamAssembler, EventsThatProduceNothing)
{
    // None of these may throw: empty text or thinking starts, a non-tool block stop, a ping,
    // unknown, missing or non-string types, a non-object root, signature and citation deltas,
    // non-string text, and a missing or non-object delta.
    const char* cases[] = {
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"ping"})",
        R"({"type":"some_future_event","index":0})",
        R"({"index":0,"delta":{"type":"text_delta","text":"no type"}})",
        R"({"type":7})",
        R"([1,2])",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"abc"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":5}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta"}})",
        R"({"type":"content_block_delta","index":0})",
        R"({"type":"content_block_delta","index":0,"delta":"text_delta"})",
    };
    for (const char* json : cases) {
        // A fresh assembler per case keeps one case's state from changing another case's result.
        AnthropicStreamAssembler assembler;
        EXPECT_EQ(feed(assembler, json), std::nullopt) << json;
    }
}

TEST(AnthropicStreamAssembler, TextAndThinkingPassPieceByPiece)
{
    AnthropicStreamAssembler assembler;
    // Pieces are reported as they arrive instead of being held until the block stops, and the
    // block index plays no part for them.
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hmm"}})"),
        ModelEvent::thinking("Hmm"));
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Olá"}})"),
        ModelEvent::text("Olá"));
    // Text needs no open block and no index.
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})"),
        ModelEvent::text(""));
}

TEST(AnthropicStreamAssembler, ToolCallInputs)
{
    struct Case {
        std::vector<std::string> pieces;
        JSONValue input;
    };
    // No pieces and whitespace-only input both give an empty object; fragments split inside a key
    // join into one document with trailing whitespace allowed; an array input stays an array.
    Case cases[] = {
        { {}, JSONValue(JSONObject()) },
        { { "  \n" }, JSONValue(JSONObject()) },
        { { R"({"pa)", R"(th":"/a.txt",)", R"("limit":3})", "  \n" },
            JSONValue::object({ { "path", "/a.txt" }, { "limit", 3 } }) },
        { { "[1,", "2]" }, JSONValue::array({ 1, 2 }) },
    };
    for (const Case& c : cases) {
        AnthropicStreamAssembler assembler;
        EXPECT_EQ(feed(assembler, toolStart), std::nullopt);
        for (const std::string& piece : c.pieces)
            EXPECT_EQ(feed(assembler, inputDelta(piece)), std::nullopt);
        // The input is parsed only here, from every piece joined for that index.
        EXPECT_EQ(feed(assembler, toolStop), ModelEvent::toolUse("toolu_1", "Read", c.input));
        // Each call is reported once.
        EXPECT_EQ(feed(assembler, toolStop), std::nullopt);
    }
}

TEST(AnthropicStreamAssembler, ToolBlockDetails)
{
    AnthropicStreamAssembler assembler;
    // Missing id and name read as empty.
    feed(assembler, R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":5}})");
    // A piece for an index without an open tool block is dropped.
    feed(assembler, inputDelta(R"({"x":1})", 3));
    // Index 3 never opened a tool block, so its stop reports nothing and the piece sent to it
    // earlier is gone.
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_stop","index":3})"), std::nullopt);
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_stop","index":2})"),
        ModelEvent::toolUse("", "", JSONValue(JSONObject())));

    // A new start at the same index replaces the open block.
    feed(assembler, toolStart);
    feed(assembler, inputDelta(R"({"old":)"));
    // The open block at index 1 and its half-written old input are discarded; if they were kept,
    // the joined input could not parse.
    feed(assembler, R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_2","name":"Bash"}})");
    feed(assembler, inputDelta(R"({"new":true})"));
    EXPECT_EQ(feed(assembler, toolStop), ModelEvent::toolUse("toolu_2", "Bash", JSONValue::object({ { "new", true } })));

    // Blocks close in the order of their stops, not their starts.
    feed(assembler, R"({"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"a","name":"A"}})");
    feed(assembler, R"({"type":"content_block_start","index":5,"content_block":{"type":"tool_use","id":"b","name":"B"}})");
    // Stopping index 5 first reports b first, so open blocks are found by their index and several
    // can be open at once.
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_stop","index":5})"), ModelEvent::toolUse("b", "B", JSONValue(JSONObject())));
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_stop","index":4})"), ModelEvent::toolUse("a", "A", JSONValue(JSONObject())));
}

TEST(AnthropicStreamAssembler, BrokenToolInputCutByTheTokenLimitIsDropped)
{
    AnthropicStreamAssembler assembler;
    feed(assembler, toolStart);
    // The input breaks off inside a string, as it does when output reaches the token limit.
    feed(assembler, inputDelta(R"({"path":"/a)"));
    // A stop with unparseable input reports nothing yet; whether it fails is settled once the stop
    // reason is known.
    EXPECT_EQ(feed(assembler, toolStop), std::nullopt);
    // Under max_tokens the broken call is dropped without an error, and usage is still reported.
    EXPECT_EQ(feed(assembler, R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":9}})"),
        usage(0, 9));
    EXPECT_EQ(feed(assembler, R"({"type":"message_stop"})"), ModelEvent::stop(ModelStopReason::maxTokens));
}

TEST(AnthropicStreamAssembler, BrokenToolInputFailsUnderAnyOtherStopReason)
{
    AnthropicStreamAssembler assembler;
    feed(assembler, toolStart);
    feed(assembler, inputDelta(R"({"path":)"));
    feed(assembler, toolStop);
    // Here the message_delta itself throws, and the message names the tool from its block start.
    auto error = failureOf([&] {
        feed(assembler, R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})");
    });
    EXPECT_EQ(error, ProviderError::invalidResponse("tool_use input for Read is not valid JSON"));
}

TEST(AnthropicStreamAssembler, BrokenToolInputFailsAtTheEndWithoutStopReason)
{
    AnthropicStreamAssembler messageStop;
    feed(messageStop, toolStart);
    feed(messageStop, inputDelta("{"));
    feed(messageStop, toolStop);
    // With no reason stored, message_stop is where the pending broken input fails.
    EXPECT_EQ(failureOf([&] { feed(messageStop, R"({"type":"message_stop"})"); }),
        ProviderError::invalidResponse("tool_use input for Read is not valid JSON"));
}

TEST(AnthropicStreamAssembler, StopReasons)
{
    struct Case {
        const char* reason;
        ModelStopReason expected;
    };
    // Only the exact lowercase names map to toolUse and maxTokens; every other reason, a case
    // variant included, reads as endTurn.
    Case cases[] = {
        { R"("end_turn")", ModelStopReason::endTurn },
        { R"("tool_use")", ModelStopReason::toolUse },
        { R"("max_tokens")", ModelStopReason::maxTokens },
        { R"("stop_sequence")", ModelStopReason::endTurn },
        { R"("refusal")", ModelStopReason::endTurn },
        { R"("TOOL_USE")", ModelStopReason::endTurn },
    };
    for (const Case& c : cases) {
        AnthropicStreamAssembler assembler;
        feed(assembler, std::string(R"({"type":"message_delta","delta":{"stop_reason":)") + c.reason + "}}");
        // A null reason later leaves the stored one alone.
        feed(assembler, R"({"type":"message_delta","delta":{"stop_reason":null}})");
        EXPECT_EQ(feed(assembler, R"({"type":"message_stop"})"), ModelEvent::stop(c.expected)) << c.reason;
    }
}

TEST(AnthropicStreamAssembler, StopIsReturnedOnce)
{
    AnthropicStreamAssembler assembler;
    // finish reports endTurn although no reason was ever stored; the stop is then spent, so
    // message_stop and endOfStream give nothing.
    EXPECT_EQ(assembler.finish(), ModelEvent::stop(ModelStopReason::endTurn));
    EXPECT_EQ(feed(assembler, R"({"type":"message_stop"})"), std::nullopt);
    EXPECT_EQ(assembler.endOfStream(), std::nullopt);
    // Other events are still handled after the stop.
    EXPECT_EQ(feed(assembler, R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})"),
        ModelEvent::text("x"));
}

TEST(AnthropicStreamAssembler, EndOfStream)
{
    AnthropicStreamAssembler stopped;
    feed(stopped, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})");
    // A stored reason without message_stop still counts as a finished response when the stream
    // ends; a second call gives nothing.
    EXPECT_EQ(stopped.endOfStream(), ModelEvent::stop(ModelStopReason::endTurn));
    EXPECT_EQ(stopped.endOfStream(), std::nullopt);

    AnthropicStreamAssembler cut;
    EXPECT_EQ(feed(cut, R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"),
        ModelEvent::text("Hi"));
    feed(cut, R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":3}})");
    // Text arrived, but the only message_delta had a null reason, so the end of the stream is
    // treated as a cut connection, not a finished reply.
    EXPECT_EQ(failureOf([&] { cut.endOfStream(); }), ProviderError::network("the response ended before it finished"));

    AnthropicStreamAssembler broken;
    feed(broken, toolStart);
    feed(broken, inputDelta("nope"));
    feed(broken, toolStop);
    // The failed message_delta still stored its reason.
    failureOf([&] { feed(broken, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"); });
    // A stored reason does not make this end clean: the pending broken tool input fails again,
    // ahead of the check for a stop.
    EXPECT_EQ(failureOf([&] { broken.endOfStream(); }),
        ProviderError::invalidResponse("tool_use input for Read is not valid JSON"));
}

TEST(AnthropicStreamAssembler, ErrorEvents)
{
    struct Case {
        const char* json;
        ProviderError expected;
    };
    // Every error event carries status 200. The last flag is true for overloaded, rate-limit and
    // api errors and false for invalid_request; a missing error object, or a non-string type and
    // message, falls back to api_error with the text stream error and the flag true.
    Case cases[] = {
        { R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
            ProviderError::api(200, "overloaded_error", "Overloaded", true) },
        { R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})",
            ProviderError::api(200, "rate_limit_error", "slow down", true) },
        { R"({"type":"error","error":{"type":"api_error","message":"oops"}})",
            ProviderError::api(200, "api_error", "oops", true) },
        { R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})",
            ProviderError::api(200, "invalid_request_error", "bad", false) },
        { R"({"type":"error"})", ProviderError::api(200, "api_error", "stream error", true) },
        { R"({"type":"error","error":{"type":1,"message":null}})", ProviderError::api(200, "api_error", "stream error", true) },
    };
    for (const Case& c : cases) {
        AnthropicStreamAssembler assembler;
        EXPECT_EQ(failureOf([&] { feed(assembler, c.json); }), c.expected) << c.json;
    }
}

// The raw-payload path must agree with parsing and consuming, whatever it is fed.
TEST(AnthropicStreamAssembler, PayloadPathAgreesWithTheGeneralParser)
{
    // Cases cover escapes, paired and lone surrogate escapes, raw bytes labelled bad, overlong,
    // surrogate or cut, raw control characters, trailing data, extra or duplicate keys, odd index
    // numbers, reordered keys and text that is not JSON at all.
    const std::string cases[] = {
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"plain text"}})",
        R"({"type":"content_block_delta","index":12,"delta":{"type":"thinking_delta","thinking":"why?"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\"b\\c\/d\b\f\n\r\t"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\u00e9\u4e2d\ud83d\ude00\u0000x"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"é中😀 and a longer tail of ascii text"}})",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"line\u2028sep\xC2\x85nel\u2029\"}}",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lone \ud83d here"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lone \ude00 here"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"bad \x escape"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"bad \u12g4"}})",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"raw\ttab\"}}",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"bad \xC3\x28 utf8\"}}",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"overlong \xC0\xAF\"}}",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"surrogate \xED\xA0\x80\"}}",
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"cut \xF0\x9F\x98\"}}",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"unterminated}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"trailing"}} )",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"trailing"}}x)",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"extra","more":1}})",
        R"({"type":"content_block_delta", "index":0,"delta":{"type":"text_delta","text":"spaced"}})",
        R"({"index":0,"type":"content_block_delta","delta":{"text":"reordered","type":"text_delta"}})",
        R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"leading zero"}})",
        R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"negative"}})",
        R"({"type":"content_block_delta","index":1.5,"delta":{"type":"text_delta","text":"fraction"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"dup"},"delta":{"type":"text_delta","text":"later"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"sig"}})",
        R"({"type":"message_stop"})",
        R"(not json)",
        "",
    };
    for (const std::string& payload : cases) {
        AnthropicStreamAssembler general;
        std::optional<ModelEvent> expected;
        // When the general parser rejects the payload, expected stays empty, so the raw path must
        // return no event for it rather than throw.
        try {
            expected = general.consume(JSONValue::parse(payload));
        } catch (const JSONError&) {
        }
        AnthropicStreamAssembler raw;
        // Any difference, including how duplicate keys, leading zeros or lone surrogates are read,
        // fails the case; the raw path is held to the general parser here, not to a separate
        // standard.
        EXPECT_EQ(raw.consumePayload(payload), expected) << payload;
    }
}

TEST(AnthropicStreamAssembler, PayloadPathAppendsToolInputLikeTheGeneralParser)
{
    const std::vector<std::string> pieces = { R"({"command":"echo \"hi\"",)", R"( "note":"\u00e9\n"})" };
    auto run = [&](bool rawPayloads) {
        AnthropicStreamAssembler assembler;
        auto consume = [&](const std::string& payload) {
            return rawPayloads ? assembler.consumePayload(payload) : assembler.consume(JSONValue::parse(payload));
        };
        consume(toolStart);
        for (const std::string& piece : pieces)
            consume(inputDelta(piece));
        // Index 7 has no open tool block, so this piece must be dropped on both paths.
        consume(inputDelta(R"({"ignored":1})", 7));
        return consume(toolStop);
    };
    // Both paths must give the same event, and it must be the fully unescaped object.
    EXPECT_EQ(run(true), run(false));
    EXPECT_EQ(run(true),
        ModelEvent::toolUse("toolu_1", "Read", JSONValue::object({ { "command", "echo \"hi\"" }, { "note", "é\n" } })));
}

// Many generated text pieces of every length around the reader's 16-byte
// blocks, mixing escapes, multi-byte characters, broken bytes and control
// characters: the raw-payload path must agree with the general parser on each.
TEST(AnthropicStreamAssembler, PayloadPathAgreesOnGeneratedPieces)
{
    // The atoms mix valid escapes, a lone surrogate escape, an unknown escape, multi-byte
    // characters, broken bytes, a raw tab, and a bare quote or backslash that ends or breaks the
    // string early.
    const std::vector<std::string> atoms = { "a", "Z", " ", "\\\"", "\\\\", "\\n", "\\t", "\\u00e9", "\\ud83d\\ude00",
        "\\ud83d", "\\q", "é", "中", "😀", "\xE2\x80\xA8", "\xC3", "\xFF", "\t", "\"", "\\", "/" };
    // A fixed seed and a linear congruential step give the same payloads on every run, so a
    // failure can be reproduced; the shift keeps only the upper bits of the state.
    std::uint64_t state = 42;
    auto nextRandom = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Up to 23 atoms, so text lengths fall on both sides of the 16-byte block boundaries.
        std::size_t atomCount = nextRandom() % 24;
        for (std::size_t i = 0; i < atomCount; ++i) {
            // Mostly plain letters, as real text is.
            text += nextRandom() % 3 ? "x" : atoms[nextRandom() % atoms.size()];
        }
        std::string payload = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + "\"}}";
        AnthropicStreamAssembler general;
        std::optional<ModelEvent> expected;
        try {
            expected = general.consume(JSONValue::parse(payload));
        } catch (const JSONError&) {
        }
        AnthropicStreamAssembler raw;
        // ASSERT stops at the first mismatch instead of logging up to 3000 failures.
        ASSERT_EQ(raw.consumePayload(payload), expected) << payload;
    }
}

namespace {

std::string textDelta(std::string_view literal, int index = 0)
{
    // Unlike inputDelta, the literal is pasted unescaped: callers write any JSON escapes
    // themselves, and raw bytes, quotes or line breaks reach the reader just as given.
    return R"({"type":"content_block_delta","index":)" + std::to_string(index)
        + R"(,"delta":{"type":"text_delta","text":")" + std::string(literal) + "\"}}";
}

} // namespace

// The byte decoder reads the common lines where they lie; whatever the body
// and however it is cut into pieces, it must give what cutting lines and
// feeding payloads one by one gives, failures included.
TEST(AnthropicStreamAssembler, ByteDecoderAgreesWithLineByLineReading)
{
    // Stores end_turn, so each complete body ends cleanly unless something earlier fails.
    const std::string stop = "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n";
    // The bodies vary line endings, the space after data:, blank, comment, id and event lines,
    // lines holding junk or two objects, tool input, a last line without its terminator, a body
    // ending with no stop reason, an error event followed by more data, an empty body and one
    // holding only blank lines.
    const std::string bodies[] = {
        "event: content_block_delta\ndata: " + textDelta("plain") + "\n\n" + stop,
        "data: " + textDelta("crlf") + "\r\ndata: " + textDelta("cr") + "\rdata: " + textDelta("lf") + "\n" + stop,
        "data:" + textDelta("no space") + "\ndata: \t " + textDelta("spaces around") + " \t\n" + stop,
        "data: " + textDelta("escapes \\\"q\\\" \\\\ \\n \\t \\u00e9 \\ud83d\\ude00") + "\n" + stop,
        "data: " + textDelta("é中😀 with a tail long enough for several blocks of sixteen bytes") + "\n" + stop,
        // Raw line breaks inside the string cut the line there.
        "data: " + textDelta("raw\rCR") + "\ndata: " + textDelta("raw\nLF") + "\n" + stop,
        "data: " + textDelta("bad \xC3\x28 bytes") + "\ndata: " + textDelta("lone \\ud83d") + "\n" + stop,
        // Ill-formed bytes after well-formed ones: once the body's check fails,
        // every piece is checked again.
        "data: " + textDelta("caf\xC3\xA9") + "\ndata: " + textDelta("bad \xC3\x28") + "\ndata: " + textDelta("ok \xE4\xB8\xAD")
            + "\n" + stop,
        "data: " + textDelta("junk after") + "x\ndata: " + textDelta("two") + textDelta("in one line") + "\n" + stop,
        "data: " + textDelta("thinking", 3) + "\n: comment\nid: 7\n\n\n" + stop,
        "event: content_block_delta\r\ndata: " + textDelta("named") + "\revent: content_block_deltas\ndata: "
            + textDelta("other name") + "\nevent: content_block_delta data: " + textDelta("not a data line") + "\n" + stop,
        "data: " + textDelta("unicode separators \xE2\x80\xA8 and \xC2\x85 stay") + "\n" + stop,
        std::string(toolStart).insert(0, "data: ") + "\ndata: " + inputDelta(R"({"path":"a\"b",)") + "\ndata: "
            + inputDelta(R"( "n":1})") + "\ndata: " + toolStop + "\n" + stop,
        // The last line without its terminator; a body cut short; an error event.
        "data: " + textDelta("first") + "\n" + stop.substr(0, stop.size() - 1),
        "data: " + textDelta("first") + "\ndata: " + textDelta("cut short"),
        "data: " + textDelta("before") + "\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"busy\"}}\ndata: "
            + textDelta("after") + "\n",
        "",
        "\r\n\r\n",
    };
    for (const std::string& body : bodies) {
        // Cutting lines and feeding payloads one by one gives the reference result; splitting the
        // body must never change its events or its failure.
        DecodedBody expected = decodeLineByLine(body);
        EXPECT_EQ(decodeInPieces({ body }), expected) << body;
        // Cut in two at every byte, and fed byte by byte, with and without
        // the HTTP client's check of the body.
        for (bool checked : { false, true }) {
            // cut runs from 0 through the full size, so an empty first or last piece is tested
            // too.
            for (std::size_t cut = 0; cut <= body.size(); ++cut) {
                std::string_view all(body);
                ASSERT_EQ(decodeInPieces({ all.substr(0, cut), all.substr(cut) }, checked), expected)
                    << body << " cut at " << cut;
            }
            // Single-byte pieces split every multi-byte character, escape and CRLF pair across
            // calls.
            std::vector<std::string_view> bytes;
            for (std::size_t i = 0; i < body.size(); ++i)
                bytes.push_back(std::string_view(body).substr(i, 1));
            EXPECT_EQ(decodeInPieces(bytes, checked), expected) << body;
        }
    }
}
