/*
 * Turns the parsed chunks of one chat-completions reply into model events. consume throws a
 * chunk's error as a ProviderError, emits thinking and text from the first choice's delta at once,
 * collects tool-call fragments in m_pending by index, and flushes them as tool-use events when a
 * finish reason string arrives; token usage is emitted from any chunk that carries counters.
 * finish flushes what is still pending and adds the stop event, its reason taken from the last
 * finish reason and from whether any tool call was emitted.
 */
#include "ZephraCodeKit/Providers/OpenAIStreamAssembler.h"

#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <limits>

namespace zephra {

namespace {

std::optional<std::int64_t> integer(const JSONValue* value)
{
    return value ? value->intValue() : std::nullopt;
}

const std::string* nonEmptyString(const JSONValue* value)
{
    auto* text = value ? value->asString() : nullptr;
    return text && !text->empty() ? text : nullptr;
}

// A code that is not an integer gives 200 and is not retryable; 429 or 503 gives a retryable
// error, and a code past the int range is clamped to its edge.
ProviderError errorFromChunk(const JSONValue& error)
{
    // A status the error cannot state stays 200: the stream itself was answered with 200.
    std::int64_t code = integer(error.find("code")).value_or(200);
    int status = static_cast<int>(
        std::clamp<std::int64_t>(code, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    auto* message = error.find("message");
    bool retryable = status == 429 || status >= 500;
    return ProviderError::api(status, "provider_error",
        message && message->asString() ? *message->asString() : "stream error", retryable);
}

std::optional<TokenUsage> usageFromChunk(const JSONValue& chunk)
{
    auto* usage = chunk.find("usage");
    // Usage is reported only when the object holds at least one of the two counters.
    if (!usage || (!usage->find("prompt_tokens") && !usage->find("completion_tokens")))
        return std::nullopt;
    std::int64_t prompt = integer(usage->find("prompt_tokens")).value_or(0);
    std::int64_t cached = 0;
    if (auto* details = usage->find("prompt_tokens_details"))
        cached = integer(details->find("cached_tokens")).value_or(0);
    // The counters come from outside: saturate rather than overflow.
    std::int64_t input = 0;
    // The prompt count includes cached tokens, so input is the difference: 1000 prompt and 800
    // cached give 200.
    if (__builtin_sub_overflow(prompt, cached, &input))
        input = cached < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    TokenUsage result;
    // A negative difference, such as 100 prompt with 300 cached, becomes 0.
    result.inputTokens = std::max<std::int64_t>(input, 0);
    result.outputTokens = integer(usage->find("completion_tokens")).value_or(0);
    result.cacheReadTokens = cached;
    return result;
}

} // namespace

std::vector<ModelEvent> OpenAIStreamAssembler::consume(const JSONValue& chunk)
{
    // Some services send "error": null in every chunk; only a real value is an error.
    if (auto* error = chunk.find("error"); error && !error->isNull())
        throw errorFromChunk(*error);

    std::vector<ModelEvent> events;
    auto* choices = chunk.find("choices");
    auto* choiceList = choices ? choices->asArray() : nullptr;
    if (choiceList && !choiceList->empty()) {
        // Only the first choice is read; any others are ignored.
        const JSONValue& choice = choiceList->front();
        if (auto* delta = choice.find("delta"))
            readDelta(*delta, events);
        // A null finish_reason is skipped; a string flushes the pending calls, so fragments
        // arriving later start new calls.
        if (auto* reason = choice.find("finish_reason"); reason && reason->asString()) {
            m_finishReason = *reason->asString();
            flushToolCalls(events);
        }
    }
    if (auto usage = usageFromChunk(chunk))
        events.push_back(ModelEvent::usage(*usage));
    return events;
}

void OpenAIStreamAssembler::readDelta(const JSONValue& delta, std::vector<ModelEvent>& events)
{
    // "reasoning" wins whenever it is present, even as null.
    auto* reasoning = delta.find("reasoning");
    // "reasoning_content" is read only when the "reasoning" key is absent.
    if (!reasoning)
        reasoning = delta.find("reasoning_content");
    if (auto* thinking = nonEmptyString(reasoning))
        events.push_back(ModelEvent::thinking(*thinking));
    if (auto* text = nonEmptyString(delta.find("content")))
        events.push_back(ModelEvent::text(*text));
    if (auto* calls = delta.find("tool_calls"); calls && calls->asArray()) {
        for (auto& fragment : *calls->asArray())
            readToolCallFragment(fragment);
    }
}

void OpenAIStreamAssembler::readToolCallFragment(const JSONValue& fragment)
{
    // A fragment without an index joins call 0. Fragments sharing an index build one call: later
    // non-empty ids and names replace earlier ones, and argument pieces are appended.
    std::int64_t index = integer(fragment.find("index")).value_or(0);
    auto* id = nonEmptyString(fragment.find("id"));
    auto* function = fragment.find("function");
    auto* name = function ? nonEmptyString(function->find("name")) : nullptr;
    auto* arguments = function ? function->find("arguments") : nullptr;
    auto* argumentText = arguments ? arguments->asString() : nullptr;
    // A fragment carrying nothing usable creates no pending entry.
    if (!id && !name && !argumentText)
        return;
    auto& call = m_pending[index];
    if (id)
        call.id = *id;
    if (name)
        call.name = *name;
    if (argumentText)
        call.arguments += *argumentText;
}

void OpenAIStreamAssembler::flushToolCalls(std::vector<ModelEvent>& events)
{
    // m_pending is emptied before any event is made, and calls are emitted in index order.
    auto pending = std::exchange(m_pending, {});
    for (auto& [index, call] : pending) {
        auto argumentText = text::trimmingWhitespaceAndNewlines(call.arguments);
        JSONValue input = JSONValue::Object {};
        // Empty or blank arguments leave the input as an empty object.
        if (!argumentText.empty()) {
            try {
                input = JSONValue::parse(argumentText);
            } catch (const JSONError&) {
                // A reply cut at the output limit may end inside a call's arguments.
                if (m_finishReason == "length")
                    continue;
                throw ProviderError::invalidResponse(
                    "tool call arguments for " + call.name + " are not valid JSON");
            }
        }
        // A call that never got an id is named after its index, for example "call_2".
        std::string id = call.id.empty() ? "call_" + std::to_string(index) : call.id;
        events.push_back(ModelEvent::toolUse(std::move(id), call.name, std::move(input)));
        m_emittedToolCall = true;
    }
}

std::vector<ModelEvent> OpenAIStreamAssembler::finish()
{
    // A second call yields no events, so the stop event is emitted once.
    if (m_stopped)
        return {};
    m_stopped = true;
    std::vector<ModelEvent> events;
    flushToolCalls(events);
    // "length" wins and gives maxTokens even after tool calls, and "tool_calls" gives toolUse; any
    // other reason, or none, gives toolUse only if a call was emitted, and endTurn otherwise.
    ModelStopReason reason = m_emittedToolCall ? ModelStopReason::toolUse : ModelStopReason::endTurn;
    if (m_finishReason == "length")
        reason = ModelStopReason::maxTokens;
    else if (m_finishReason == "tool_calls")
        reason = ModelStopReason::toolUse;
    events.push_back(ModelEvent::stop(reason));
    return events;
}

} // namespace zephra
