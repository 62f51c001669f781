#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"

#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/JSONStringLiteral.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cstring>

namespace zephra {

namespace {

const std::string* stringMember(const JSONValue& value, std::string_view key)
{
    auto* member = value.find(key);
    return member ? member->asString() : nullptr;
}

std::optional<std::int64_t> intMember(const JSONValue& value, std::string_view key)
{
    auto* member = value.find(key);
    return member ? member->intValue() : std::nullopt;
}

// A token count is never negative: a negative one reads as absent, so no
// later difference or sum can overflow.
std::optional<std::int64_t> countMember(const JSONValue& usage, std::string_view key)
{
    auto count = intMember(usage, key);
    return count && *count >= 0 ? count : std::nullopt;
}

std::int64_t countOrZero(const JSONValue* usage, std::string_view key)
{
    return usage ? countMember(*usage, key).value_or(0) : 0;
}

ModelStopReason stopReasonFromText(std::string_view text)
{
    if (text == "tool_use")
        return ModelStopReason::toolUse;
    if (text == "max_tokens")
        return ModelStopReason::maxTokens;
    return ModelStopReason::endTurn;
}

ProviderError streamError(const JSONValue& event)
{
    const JSONValue* error = event.find("error");
    const std::string* type = error ? stringMember(*error, "type") : nullptr;
    const std::string* message = error ? stringMember(*error, "message") : nullptr;
    std::string typeText = type ? *type : "api_error";
    bool retryable = typeText == "overloaded_error" || typeText == "rate_limit_error" || typeText == "api_error";
    return ProviderError::api(200, std::move(typeText), message ? *message : "stream error", retryable);
}

// The one shape in which the service sends every content delta, recognised
// without building a JSON tree. Anything the reader is not sure of goes to the
// general parser, so both paths always agree.
class ContentDeltaReader {
public:
    enum class Kind { text, thinking, inputJSON };
    struct Delta {
        Kind kind;
        std::int64_t index;
    };

    // A whole payload; the piece is decoded into `room` (see
    // jsonliteral::readRest) and lands in `piece`.
    static std::optional<Delta> read(std::string_view payload, std::string& room, std::string_view& piece)
    {
        ContentDeltaReader reader(payload, 0);
        auto delta = reader.delta(room, piece, false);
        if (!delta || reader.m_at != payload.size())
            return std::nullopt;
        return delta;
    }

    // A "data:" line starting at `start`, as a line of the event stream gives
    // it: spaces and tabs around the payload, then a CR or LF that lies in
    // `bytes`. On success `end` is the index of that CR or LF.
    static std::optional<Delta> readLine(std::string_view bytes, std::size_t start, std::string& room,
        std::string_view& piece, std::size_t& end, bool knownUTF8)
    {
        ContentDeltaReader reader(bytes, start);
        if (!reader.literal("data:"))
            return std::nullopt;
        reader.skipSpacesAndTabs();
        auto delta = reader.delta(room, piece, knownUTF8);
        if (!delta)
            return std::nullopt;
        reader.skipSpacesAndTabs();
        if (reader.m_at == bytes.size() || (bytes[reader.m_at] != '\n' && bytes[reader.m_at] != '\r'))
            return std::nullopt;
        end = reader.m_at;
        return delta;
    }

private:
    ContentDeltaReader(std::string_view in, std::size_t at)
        : m_in(in)
        , m_at(at)
    {
    }

    std::optional<Delta> delta(std::string& room, std::string_view& piece, bool knownUTF8)
    {
        Delta result;
        if (!literal(R"({"type":"content_block_delta","index":)") || !index(result.index)
            || !literal(R"(,"delta":{"type":")"))
            return std::nullopt;
        if (literal(R"(text_delta","text":")"))
            result.kind = Kind::text;
        else if (literal(R"(thinking_delta","thinking":")"))
            result.kind = Kind::thinking;
        else if (literal(R"(input_json_delta","partial_json":")"))
            result.kind = Kind::inputJSON;
        else
            return std::nullopt;
        auto text = jsonliteral::readRest(m_in, m_at, room, knownUTF8);
        if (!text || !literal("}}"))
            return std::nullopt;
        piece = *text;
        return result;
    }

    bool literal(std::string_view expected)
    {
        if (m_in.size() - m_at < expected.size() || std::memcmp(m_in.data() + m_at, expected.data(), expected.size()) != 0)
            return false;
        m_at += expected.size();
        return true;
    }

    void skipSpacesAndTabs()
    {
        while (m_at < m_in.size() && (m_in[m_at] == ' ' || m_in[m_at] == '\t'))
            ++m_at;
    }

    // Small non-negative integers without leading zeros only.
    bool index(std::int64_t& out)
    {
        std::size_t start = m_at;
        out = 0;
        while (m_at < m_in.size() && m_at - start < 9 && m_in[m_at] >= '0' && m_in[m_at] <= '9')
            out = out * 10 + (m_in[m_at++] - '0');
        std::size_t digits = m_at - start;
        return digits > 0 && !(digits > 1 && m_in[start] == '0') && m_at < m_in.size() && m_in[m_at] == ',';
    }

    std::string_view m_in;
    std::size_t m_at;
};

} // namespace

std::optional<ModelEvent> AnthropicStreamAssembler::consume(const JSONValue& event)
{
    const std::string* type = stringMember(event, "type");
    if (!type)
        return std::nullopt;
    if (*type == "content_block_delta")
        return contentBlockDelta(event);
    if (*type == "content_block_start") {
        contentBlockStart(event);
        return std::nullopt;
    }
    if (*type == "content_block_stop")
        return contentBlockStop(event);
    if (*type == "message_start")
        return messageStart(event);
    if (*type == "message_delta")
        return messageDelta(event);
    if (*type == "message_stop")
        return finish();
    if (*type == "error")
        throw streamError(event);
    return std::nullopt;
}

std::optional<ModelEvent> AnthropicStreamAssembler::consumePayload(std::string_view payload)
{
    std::string_view piece;
    if (auto delta = ContentDeltaReader::read(payload, m_room, piece)) {
        switch (delta->kind) {
        case ContentDeltaReader::Kind::text:
            return ModelEvent::text(std::string(piece));
        case ContentDeltaReader::Kind::thinking:
            return ModelEvent::thinking(std::string(piece));
        case ContentDeltaReader::Kind::inputJSON:
            appendToolInput(delta->index, piece);
            return std::nullopt;
        }
    }
    std::optional<JSONValue> event;
    try {
        event = JSONValue::parse(payload);
    } catch (const JSONError&) {
        return std::nullopt;
    }
    return consume(*event);
}

std::size_t AnthropicStreamAssembler::consumeContentDeltaLine(std::string_view bytes, std::size_t start,
    ValueQueue<ModelEvent>& events, bool knownUTF8)
{
    std::size_t end;
    std::string_view piece;
    auto delta = ContentDeltaReader::readLine(bytes, start, m_room, piece, end, knownUTF8);
    if (!delta)
        return std::string_view::npos;
    switch (delta->kind) {
    case ContentDeltaReader::Kind::text:
        appendTextEvent(events, piece);
        break;
    case ContentDeltaReader::Kind::thinking:
        appendTextEvent(events, piece, true);
        break;
    case ContentDeltaReader::Kind::inputJSON:
        appendToolInput(delta->index, piece);
        break;
    }
    return end;
}

bool AnthropicStreamDecoder::feed(std::string_view bytes, ValueQueue<ModelEvent>& events, bool knownUTF8)
{
    m_lines.feed(
        bytes,
        [&](std::string_view line) {
            consumeLine(line, events);
            return true;
        },
        [&](std::string_view all, std::size_t start) {
            // The common lines are read where they lie, in one pass: a content
            // delta's data, and the blank line and event name around it,
            // which say nothing the data does not.
            constexpr std::string_view deltaName = "event: content_block_delta";
            switch (all[start]) {
            case 'd':
                return m_assembler.consumeContentDeltaLine(all, start, events, knownUTF8);
            case '\n':
            case '\r':
                return start;
            case 'e':
                if (all.size() - start > deltaName.size() && all.substr(start, deltaName.size()) == deltaName
                    && (all[start + deltaName.size()] == '\n' || all[start + deltaName.size()] == '\r'))
                    return start + deltaName.size();
                return std::string_view::npos;
            default:
                return std::string_view::npos;
            }
        });
    return true;
}

void AnthropicStreamDecoder::finish(ValueQueue<ModelEvent>& events)
{
    if (auto last = m_lines.finish())
        consumeLine(*last, events);
    if (auto event = m_assembler.endOfStream())
        events.push_back(std::move(*event));
}

void AnthropicStreamDecoder::consumeLine(std::string_view line, ValueQueue<ModelEvent>& events)
{
    if (auto payload = eventStreamData(line)) {
        if (auto event = m_assembler.consumePayload(*payload))
            events.push_back(std::move(*event));
    }
}

std::optional<ModelEvent> AnthropicStreamAssembler::messageStart(const JSONValue& event)
{
    const JSONValue* message = event.find("message");
    const JSONValue* usage = message ? message->find("usage") : nullptr;
    TokenUsage counts { countOrZero(usage, "input_tokens"), countOrZero(usage, "output_tokens"),
        countOrZero(usage, "cache_read_input_tokens"), countOrZero(usage, "cache_creation_input_tokens") };
    m_emittedOutputTokens = counts.outputTokens;
    return ModelEvent::usage(counts);
}

void AnthropicStreamAssembler::contentBlockStart(const JSONValue& event)
{
    auto index = intMember(event, "index");
    const JSONValue* block = event.find("content_block");
    if (!index || !block)
        return;
    const std::string* type = stringMember(*block, "type");
    if (!type || *type != "tool_use")
        return;
    const std::string* id = stringMember(*block, "id");
    const std::string* name = stringMember(*block, "name");
    m_toolBlocks[*index] = ToolBlock { id ? *id : std::string(), name ? *name : std::string(), {} };
}

std::optional<ModelEvent> AnthropicStreamAssembler::contentBlockDelta(const JSONValue& event)
{
    const JSONValue* delta = event.find("delta");
    const std::string* type = delta ? stringMember(*delta, "type") : nullptr;
    if (!type)
        return std::nullopt;
    if (*type == "text_delta") {
        if (const std::string* text = stringMember(*delta, "text"))
            return ModelEvent::text(*text);
    } else if (*type == "thinking_delta") {
        if (const std::string* thinking = stringMember(*delta, "thinking"))
            return ModelEvent::thinking(*thinking);
    } else if (*type == "input_json_delta") {
        auto index = intMember(event, "index");
        const std::string* piece = stringMember(*delta, "partial_json");
        if (index && piece)
            appendToolInput(*index, *piece);
    }
    return std::nullopt;
}

void AnthropicStreamAssembler::appendToolInput(std::int64_t index, std::string_view piece)
{
    auto block = m_toolBlocks.find(index);
    if (block != m_toolBlocks.end())
        block->second.json += piece;
}

std::optional<ModelEvent> AnthropicStreamAssembler::contentBlockStop(const JSONValue& event)
{
    auto index = intMember(event, "index");
    if (!index)
        return std::nullopt;
    auto found = m_toolBlocks.find(*index);
    if (found == m_toolBlocks.end())
        return std::nullopt;
    ToolBlock block = std::move(found->second);
    m_toolBlocks.erase(found);

    std::string_view json = text::trimmingWhitespaceAndNewlines(block.json);
    if (json.empty())
        return ModelEvent::toolUse(std::move(block.id), std::move(block.name), JSONValue(JSONObject()));
    try {
        JSONValue input = JSONValue::parse(json);
        return ModelEvent::toolUse(std::move(block.id), std::move(block.name), std::move(input));
    } catch (const JSONError&) {
        m_truncatedTool = std::move(block.name);
        return std::nullopt;
    }
}

std::optional<ModelEvent> AnthropicStreamAssembler::messageDelta(const JSONValue& event)
{
    const JSONValue* delta = event.find("delta");
    if (const std::string* reason = delta ? stringMember(*delta, "stop_reason") : nullptr) {
        m_stopReason = stopReasonFromText(*reason);
        rejectBrokenToolCall();
    }
    const JSONValue* usage = event.find("usage");
    auto outputTokens = usage ? countMember(*usage, "output_tokens") : std::nullopt;
    if (!outputTokens)
        return std::nullopt;
    std::int64_t increment = *outputTokens > m_emittedOutputTokens ? *outputTokens - m_emittedOutputTokens : 0;
    m_emittedOutputTokens = std::max(m_emittedOutputTokens, *outputTokens);
    return ModelEvent::usage(TokenUsage { 0, increment, 0, 0 });
}

void AnthropicStreamAssembler::rejectBrokenToolCall() const
{
    if (m_truncatedTool && m_stopReason != ModelStopReason::maxTokens)
        throw ProviderError::invalidResponse("tool_use input for " + *m_truncatedTool + " is not valid JSON");
}

std::optional<ModelEvent> AnthropicStreamAssembler::finish()
{
    if (m_stopped)
        return std::nullopt;
    rejectBrokenToolCall();
    m_stopped = true;
    return ModelEvent::stop(m_stopReason.value_or(ModelStopReason::endTurn));
}

std::optional<ModelEvent> AnthropicStreamAssembler::endOfStream()
{
    if (m_stopped)
        return std::nullopt;
    if (!m_stopReason)
        throw ProviderError::network("the response ended before it finished");
    rejectBrokenToolCall();
    m_stopped = true;
    return ModelEvent::stop(*m_stopReason);
}

} // namespace zephra
