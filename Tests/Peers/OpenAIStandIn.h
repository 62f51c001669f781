#pragma once

#include "Peers/StandInServer.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scripted chat-completions answers for the StandInServer, shaped like the
// real API's: "data:" chunks of "chat.completion.chunk" objects ending with
// "[DONE]", and error statuses with {"error":{"message","type","param","code"}}.
namespace zephra::testing::openai {

// The stand-in serves the API under "/v1", like the real services.
inline constexpr const char* completionsPath = "/v1/chat/completions";
URL baseURL(const StandInServer& server);

// One fragment of a streamed tool call; absent members are left out.
struct ToolCallFragment {
    std::int64_t index = 0;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};

// A chunk with one choice carrying `delta`; finish reason null unless given.
JSONValue chunk(JSONValue delta, std::optional<std::string> finishReason = std::nullopt);

// Each of these is one "data:" event, ready to be a ScriptedReply chunk.
std::string event(const JSONValue& chunk);
std::string roleEvent(); // the opening delta {"role":"assistant","content":""}
std::string textEvent(std::string_view text);
// `member` is "reasoning" (OpenRouter) or "reasoning_content" (others).
std::string reasoningEvent(std::string_view text, std::string_view member = "reasoning");
std::string toolCallEvent(const std::vector<ToolCallFragment>& fragments);
std::string finishEvent(std::string_view reason); // "stop", "length", "tool_calls", "content_filter"…
// The closing usage chunk, sent with "choices": [] as stream_options.include_usage asks.
std::string usageEvent(std::int64_t promptTokens, std::int64_t completionTokens,
    std::optional<std::int64_t> cachedTokens = std::nullopt);
// An error object in the stream, as services send when a reply fails midway.
std::string errorEvent(std::string_view message, const JSONValue& code = nullptr, std::string_view type = "server_error");
std::string doneEvent(); // "data: [DONE]\n\n"

// A call's arguments cut into fragments of at most `pieceSize` bytes; the first
// fragment also carries the id and name.
std::vector<ToolCallFragment> splitToolCall(std::int64_t index, std::string id, std::string name,
    std::string_view arguments, std::size_t pieceSize);

// A 200 event stream sending `events` one write each.
ScriptedReply streamReply(std::vector<std::string> events);
// A reply of text pieces closed by `finishReason`, a usage chunk (10 prompt
// tokens, one completion token per piece) and "[DONE]".
ScriptedReply textReply(const std::vector<std::string>& pieces, std::string_view finishReason = "stop");
// Sends `events`, then closes the connection without ending the body.
ScriptedReply droppedReply(std::vector<std::string> events);
// Sends `events`, then stays silent for `seconds` (released early when the server stops).
ScriptedReply stalledReply(std::vector<std::string> events, double seconds);
// An error status with the API's JSON error body.
ScriptedReply errorReply(int status, std::string_view type, std::string_view message, const JSONValue& code = nullptr);
// Any status with a literal body.
ScriptedReply rawReply(int status, std::string contentType, std::string body);

} // namespace zephra::testing::openai
