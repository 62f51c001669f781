/*
 * Builds chat-completions stream events and HTTP answers for StandInServer tests. chunk() wraps a
 * delta in a one-choice chat.completion.chunk object, and event() frames it as an SSE data line.
 * The *Event helpers produce the role, text, reasoning, tool-call, finish, usage, error and [DONE]
 * events. The *Reply helpers wrap event lists or a body into a ScriptedReply, which can be dropped
 * or stalled after its last chunk.
 */
#include "Peers/OpenAIStandIn.h"

#include <algorithm>

namespace zephra::testing::openai {

URL baseURL(const StandInServer& server)
{
    return URL::parse(server.baseURL() + "v1").value();
}

JSONValue chunk(JSONValue delta, std::optional<std::string> finishReason)
{
    // A default JSONValue is sent when no reason is given. The fixed id, timestamp and model make
    // chunks differ only in delta and finish_reason.
    JSONValue reason = finishReason ? JSONValue(*finishReason) : JSONValue();
    return JSONValue::object({
        { "id", "chatcmpl-standin" },
        { "object", "chat.completion.chunk" },
        { "created", 1700000000 },
        { "model", "stand-in-model" },
        { "choices",
            JSONValue::array({ JSONValue::object({ { "index", 0 }, { "delta", std::move(delta) },
                { "finish_reason", std::move(reason) } }) }) },
    });
}

std::string event(const JSONValue& chunk)
{
    return sseData(chunk.serialized());
}

std::string roleEvent()
{
    return event(chunk(JSONValue::object({ { "role", "assistant" }, { "content", "" } })));
}

std::string textEvent(std::string_view text)
{
    return event(chunk(JSONValue::object({ { "content", text } })));
}

std::string reasoningEvent(std::string_view text, std::string_view member)
{
    return event(chunk(JSONValue::object({ { std::string(member), text } })));
}

std::string toolCallEvent(const std::vector<ToolCallFragment>& fragments)
{
    JSONValue::Array calls;
    for (auto& fragment : fragments) {
        // Only a fragment with an id carries "type": "function", and the function object is left
        // out when the fragment has neither name nor arguments.
        JSONObject call { { "index", fragment.index } };
        if (fragment.id) {
            call.set("id", *fragment.id);
            call.set("type", "function");
        }
        JSONObject function;
        if (fragment.name)
            function.set("name", *fragment.name);
        if (fragment.arguments)
            function.set("arguments", *fragment.arguments);
        if (!function.empty())
            call.set("function", std::move(function));
        calls.emplace_back(std::move(call));
    }
    return event(chunk(JSONValue::object({ { "tool_calls", std::move(calls) } })));
}

std::string finishEvent(std::string_view reason)
{
    // The finish event carries an empty delta object beside its reason.
    return event(chunk(JSONValue::Object {}, std::string(reason)));
}

std::string usageEvent(std::int64_t promptTokens, std::int64_t completionTokens, std::optional<std::int64_t> cachedTokens)
{
    // total_tokens is the sum; for example, 10 prompt and 3 completion tokens give 13.
    // prompt_tokens_details appears only when a cached count is given.
    JSONObject usage {
        { "prompt_tokens", promptTokens },
        { "completion_tokens", completionTokens },
        { "total_tokens", promptTokens + completionTokens },
    };
    if (cachedTokens)
        usage.set("prompt_tokens_details", JSONValue::object({ { "cached_tokens", *cachedTokens } }));
    // Unlike chunk(), the usage chunk has no model or created member.
    return event(JSONValue::object({
        { "id", "chatcmpl-standin" },
        { "object", "chat.completion.chunk" },
        { "choices", JSONValue::Array {} },
        { "usage", std::move(usage) },
    }));
}

std::string errorEvent(std::string_view message, const JSONValue& code, std::string_view type)
{
    return event(JSONValue::object({
        { "error", JSONValue::object({ { "message", message }, { "type", type }, { "code", code } }) },
    }));
}

std::string doneEvent()
{
    return sseData("[DONE]");
}

std::vector<ToolCallFragment> splitToolCall(
    std::int64_t index, std::string id, std::string name, std::string_view arguments, std::size_t pieceSize)
{
    std::vector<ToolCallFragment> fragments;
    // The first fragment carries an empty arguments string, and a pieceSize of 0 is raised to 1.
    // For example, 10 argument bytes with pieceSize 4 give fragments of 0, 4, 4 and 2 bytes.
    fragments.push_back({ index, std::move(id), std::move(name), std::string() });
    pieceSize = std::max<std::size_t>(pieceSize, 1);
    for (std::size_t at = 0; at < arguments.size(); at += pieceSize)
        fragments.push_back({ index, std::nullopt, std::nullopt, std::string(arguments.substr(at, pieceSize)) });
    return fragments;
}

ScriptedReply streamReply(std::vector<std::string> events)
{
    ScriptedReply reply;
    reply.chunks = std::move(events);
    return reply;
}

ScriptedReply textReply(const std::vector<std::string>& pieces, std::string_view finishReason)
{
    // For example, pieces {"Hel", "lo"} give six events: the role event, two text events, the
    // finish event, usage with 10 prompt and 2 completion tokens, and [DONE].
    std::vector<std::string> events { roleEvent() };
    for (auto& piece : pieces)
        events.push_back(textEvent(piece));
    events.push_back(finishEvent(finishReason));
    events.push_back(usageEvent(10, static_cast<std::int64_t>(pieces.size())));
    events.push_back(doneEvent());
    return streamReply(std::move(events));
}

ScriptedReply droppedReply(std::vector<std::string> events)
{
    ScriptedReply reply = streamReply(std::move(events));
    reply.dropAfterChunks = true;
    return reply;
}

ScriptedReply stalledReply(std::vector<std::string> events, double seconds)
{
    ScriptedReply reply = streamReply(std::move(events));
    reply.stallAfterChunks = seconds;
    return reply;
}

ScriptedReply errorReply(int status, std::string_view type, std::string_view message, const JSONValue& code)
{
    // Unlike errorEvent, the body also carries "param": null.
    JSONValue body = JSONValue::object({
        { "error",
            JSONValue::object({ { "message", message }, { "type", type }, { "param", nullptr }, { "code", code } }) },
    });
    return rawReply(status, "application/json", body.serialized());
}

ScriptedReply rawReply(int status, std::string contentType, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    // An empty body adds no chunk, so the answer carries only the status and content type.
    if (!body.empty())
        reply.chunks.push_back(std::move(body));
    return reply;
}

} // namespace zephra::testing::openai
