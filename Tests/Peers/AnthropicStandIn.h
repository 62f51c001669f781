#pragma once

#include "Peers/StandInServer.h"
#include "ZephraModelKit/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scripted answers of the Anthropic Messages API for StandInServer: the event
// stream of a reply built from a list of content blocks, the service's error
// events and error bodies, and broken transfers.
namespace zephra::testing::anthropic {

inline constexpr const char* messagesPath = "/v1/messages";

// One content block of a reply; every piece becomes one delta event.
struct Block {
    enum class Kind { text, thinking, toolUse };
    Kind kind = Kind::text;
    std::vector<std::string> pieces; // text, reasoning, or the tool input's JSON split up
    std::string signature;           // thinking: sent as one signature_delta
    std::string id;                  // tool use
    std::string name;                // tool use

    static Block text(std::vector<std::string> pieces);
    static Block thinking(std::vector<std::string> pieces, std::string signature = "c2lnbmF0dXJl");
    static Block toolUse(std::string id, std::string name, std::vector<std::string> jsonPieces);
    // The input's JSON text cut into pieces of at most `pieceSize` bytes.
    static Block toolUse(std::string id, std::string name, const JSONValue& input, std::size_t pieceSize = 7);
};

struct Usage {
    std::int64_t inputTokens = 25;
    std::int64_t startOutputTokens = 1; // in message_start
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheCreationTokens = 0;
    std::int64_t outputTokens = 15; // in message_delta
};

struct Reply {
    std::vector<Block> blocks;
    // "end_turn", "tool_use", "max_tokens", "stop_sequence"; absent sends null.
    std::optional<std::string> stopReason = "end_turn";
    std::optional<std::string> stopSequence; // with "stop_sequence"
    Usage usage;
    std::string model = "claude-sonnet-4-5";
    std::string messageId = "msg_01StandIn";
    bool ping = true;        // a ping after message_start, as the service sends
    bool messageDelta = true;
    bool messageStop = true;
};

// "event: <type>\ndata: <json>\n\n", named after the payload's "type".
std::string event(const JSONValue& data);

// The reply's events in the order the service sends them, one string each.
std::vector<std::string> events(const Reply& reply);
// An "error" event as the service sends it mid-stream.
std::string errorEvent(std::string_view type, std::string_view message);

// A 200 answer streaming the events one chunk each.
ScriptedReply streamed(std::vector<std::string> events);
ScriptedReply streamed(const Reply& reply);
// The first `count` events, then the connection closes without ending the body.
ScriptedReply droppedAfter(const Reply& reply, std::size_t count);
// The first `count` events, then silence for `seconds` with the connection open.
ScriptedReply stalledAfter(const Reply& reply, std::size_t count, double seconds);
// An error status with the service's error body
// {"type":"error","error":{"type":<type>,"message":<message>}}.
ScriptedReply errorStatus(int status, std::string_view type, std::string_view message);
// An error status with the given body as it stands.
ScriptedReply rawStatus(int status, std::string body, std::string contentType = "text/plain");

} // namespace zephra::testing::anthropic
