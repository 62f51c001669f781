/*
 * Builds the server-sent events and HTTP answers that imitate the Anthropic Messages API for
 * StandInServer tests. events() turns a Reply into this sequence: message_start, an optional ping,
 * then for each block a content_block_start, one delta per piece, a signature_delta for signed
 * thinking and a content_block_stop, and finally the optional message_delta and message_stop.
 * Every payload passes through event(), which names the SSE event after the payload's "type". The
 * ScriptedReply helpers wrap these strings as chunks, can cut the stream short and then drop or
 * stall it, or answer with an error status and body.
 */
#include "Peers/AnthropicStandIn.h"

#include <algorithm>

namespace zephra::testing::anthropic {

namespace {

// Text and thinking blocks start empty and a tool use starts with an empty input object, because
// the content arrives only through the deltas that follow. The return after the switch gives a
// default JSONValue for a kind outside the enum.
JSONValue startedBlock(const Block& block)
{
    switch (block.kind) {
    case Block::Kind::text:
        return JSONValue::object({ { "type", "text" }, { "text", "" } });
    case Block::Kind::thinking:
        return JSONValue::object({ { "type", "thinking" }, { "thinking", "" }, { "signature", "" } });
    case Block::Kind::toolUse:
        return JSONValue::object(
            { { "type", "tool_use" }, { "id", block.id }, { "name", block.name }, { "input", JSONValue::object({}) } });
    }
    return {};
}

// Tool-use pieces go out as partial_json text, so a piece may be any slice of the serialized input
// and need not be valid JSON on its own.
JSONValue delta(const Block& block, const std::string& piece)
{
    switch (block.kind) {
    case Block::Kind::text:
        return JSONValue::object({ { "type", "text_delta" }, { "text", piece } });
    case Block::Kind::thinking:
        return JSONValue::object({ { "type", "thinking_delta" }, { "thinking", piece } });
    case Block::Kind::toolUse:
        return JSONValue::object({ { "type", "input_json_delta" }, { "partial_json", piece } });
    }
    return {};
}

// An absent stop reason or stop sequence is sent as JSON null in message_delta.
JSONValue optionalText(const std::optional<std::string>& text)
{
    return text ? JSONValue(*text) : JSONValue(nullptr);
}

} // namespace

Block Block::text(std::vector<std::string> pieces)
{
    Block block;
    block.kind = Kind::text;
    block.pieces = std::move(pieces);
    return block;
}

Block Block::thinking(std::vector<std::string> pieces, std::string signature)
{
    Block block;
    block.kind = Kind::thinking;
    block.pieces = std::move(pieces);
    block.signature = std::move(signature);
    return block;
}

Block Block::toolUse(std::string id, std::string name, std::vector<std::string> jsonPieces)
{
    Block block;
    block.kind = Kind::toolUse;
    block.id = std::move(id);
    block.name = std::move(name);
    block.pieces = std::move(jsonPieces);
    return block;
}

// Serializes the input once and cuts it into consecutive slices. With pieceSize 7, a 17-byte
// serialization yields pieces of 7, 7 and 3 bytes. The step is at least 1, so the loop always
// advances.
Block Block::toolUse(std::string id, std::string name, const JSONValue& input, std::size_t pieceSize)
{
    std::string json = input.serialized();
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < json.size(); at += std::max<std::size_t>(pieceSize, 1))
        pieces.push_back(json.substr(at, pieceSize));
    return toolUse(std::move(id), std::move(name), std::move(pieces));
}

std::string event(const JSONValue& data)
{
    // Falls back to the event name "message" when the payload has no string "type".
    const std::string* type = data.find("type") ? data.find("type")->asString() : nullptr;
    return sseEvent(type ? *type : "message", data);
}

std::vector<std::string> events(const Reply& reply)
{
    std::vector<std::string> out;
    const Usage& usage = reply.usage;
    // startOutputTokens is reported here and outputTokens later in message_delta, so a test can
    // tell which of the two counts a client kept.
    JSONValue startUsage = JSONValue::object({
        { "input_tokens", usage.inputTokens },
        { "cache_creation_input_tokens", usage.cacheCreationTokens },
        { "cache_read_input_tokens", usage.cacheReadTokens },
        { "output_tokens", usage.startOutputTokens },
    });
    out.push_back(event(JSONValue::object({
        { "type", "message_start" },
        { "message",
            JSONValue::object({
                { "id", reply.messageId },
                { "type", "message" },
                { "role", "assistant" },
                { "model", reply.model },
                { "content", JSONValue::array({}) },
                { "stop_reason", nullptr },
                { "stop_sequence", nullptr },
                { "usage", startUsage },
            }) },
    })));
    if (reply.ping)
        out.push_back(event(JSONValue::object({ { "type", "ping" } })));

    // Block indices count from 0 in list order, and every event of one block carries the same
    // index, which is how a reader pairs deltas with their block.
    for (std::size_t index = 0; index < reply.blocks.size(); ++index) {
        const Block& block = reply.blocks[index];
        out.push_back(event(JSONValue::object(
            { { "type", "content_block_start" }, { "index", index }, { "content_block", startedBlock(block) } })));
        for (const std::string& piece : block.pieces) {
            out.push_back(event(JSONValue::object(
                { { "type", "content_block_delta" }, { "index", index }, { "delta", delta(block, piece) } })));
        }
        // The signature follows all reasoning pieces and comes before content_block_stop; an empty
        // signature sends nothing.
        if (block.kind == Block::Kind::thinking && !block.signature.empty()) {
            out.push_back(event(JSONValue::object({ { "type", "content_block_delta" }, { "index", index },
                { "delta", JSONValue::object({ { "type", "signature_delta" }, { "signature", block.signature } }) } })));
        }
        out.push_back(event(JSONValue::object({ { "type", "content_block_stop" }, { "index", index } })));
    }

    // Turning off messageDelta or messageStop leaves the stream without its closing events, for
    // tests of an unfinished reply.
    if (reply.messageDelta) {
        out.push_back(event(JSONValue::object({
            { "type", "message_delta" },
            { "delta",
                JSONValue::object(
                    { { "stop_reason", optionalText(reply.stopReason) }, { "stop_sequence", optionalText(reply.stopSequence) } }) },
            { "usage", JSONValue::object({ { "output_tokens", usage.outputTokens } }) },
        })));
    }
    if (reply.messageStop)
        out.push_back(event(JSONValue::object({ { "type", "message_stop" } })));
    return out;
}

std::string errorEvent(std::string_view type, std::string_view message)
{
    return event(JSONValue::object({ { "type", "error" },
        { "error", JSONValue::object({ { "type", JSONValue(type) }, { "message", JSONValue(message) } }) } }));
}

ScriptedReply streamed(std::vector<std::string> events)
{
    ScriptedReply reply;
    reply.chunks = std::move(events);
    return reply;
}

ScriptedReply streamed(const Reply& reply)
{
    return streamed(events(reply));
}

ScriptedReply droppedAfter(const Reply& reply, std::size_t count)
{
    auto all = events(reply);
    // A count beyond the number of events keeps them all, so the drop then follows the complete
    // stream.
    all.resize(std::min(count, all.size()));
    ScriptedReply scripted = streamed(std::move(all));
    scripted.dropAfterChunks = true;
    return scripted;
}

// Works like droppedAfter, except that the connection stays open and silent for the given seconds
// after the kept events.
ScriptedReply stalledAfter(const Reply& reply, std::size_t count, double seconds)
{
    auto all = events(reply);
    all.resize(std::min(count, all.size()));
    ScriptedReply scripted = streamed(std::move(all));
    scripted.stallAfterChunks = seconds;
    return scripted;
}

ScriptedReply errorStatus(int status, std::string_view type, std::string_view message)
{
    // The same error object that errorEvent streams, sent here as a plain JSON body with the given
    // status.
    JSONValue body = JSONValue::object({ { "type", "error" },
        { "error", JSONValue::object({ { "type", JSONValue(type) }, { "message", JSONValue(message) } }) } });
    return rawStatus(status, body.serialized(), "application/json");
}

ScriptedReply rawStatus(int status, std::string body, std::string contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    // An empty body adds no chunk, so the answer carries only the status and content type.
    if (!body.empty())
        reply.chunks.push_back(std::move(body));
    return reply;
}

} // namespace zephra::testing::anthropic
