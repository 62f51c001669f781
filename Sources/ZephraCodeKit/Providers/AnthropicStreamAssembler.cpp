#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"

#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Index of the first '"', '\\' or control character at or after `from` (the
// size when there is none); notes whether a byte of a multi-byte sequence came
// before it.
std::size_t findSpecialByte(std::string_view text, std::size_t from, bool& sawNonASCII)
{
    const char* data = text.data();
    std::size_t size = text.size();
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // Sixteen bytes from `base`, of which those below `at` are ignored.
    auto scan = [&](std::size_t base, std::size_t& found) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        unsigned skipped = (1u << (at - base)) - 1;
        unsigned specialMask = static_cast<unsigned>(_mm_movemask_epi8(special)) & ~skipped;
        unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(bytes)) & ~skipped;
        if (specialMask) {
            unsigned first = static_cast<unsigned>(__builtin_ctz(specialMask));
            sawNonASCII |= (highMask & ((1u << first) - 1)) != 0;
            found = base + first;
            return true;
        }
        sawNonASCII |= highMask != 0;
        return false;
    };
    std::size_t found;
    for (; at + 16 <= size; at += 16) {
        if (scan(at, found))
            return found;
    }
    // The last few bytes as the end of an overlapping block.
    if (at < size && size >= 16)
        return scan(size - 16, found) ? found : size;
#endif
    for (; at < size; ++at) {
        unsigned char c = data[at];
        if (c == '"' || c == '\\' || c < 0x20)
            return at;
        sawNonASCII |= c >= 0x80;
    }
    return size;
}

bool readHex4(std::string_view text, std::size_t& at, std::uint32_t& out)
{
    auto value = hex::parseNumber(text.substr(at, 4));
    if (!value || text.size() - at < 4)
        return false;
    out = *value;
    at += 4;
    return true;
}

// Decodes the body of a string literal that has escapes. Lone surrogates are
// left to the general parser.
bool decodeEscapes(std::string_view body, std::string& out)
{
    out.reserve(body.size());
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t backslash = body.find('\\', at);
        if (backslash == std::string_view::npos)
            backslash = body.size();
        out.append(body.data() + at, backslash - at);
        if (backslash + 1 >= body.size())
            return backslash == body.size();
        char kind = body[backslash + 1];
        at = backslash + 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            out += kind;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            std::uint32_t scalar;
            if (!readHex4(body, at, scalar) || (scalar >= 0xDC00 && scalar <= 0xDFFF))
                return false;
            if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                std::uint32_t low;
                if (body.substr(at, 2) != "\\u")
                    return false;
                at += 2;
                if (!readHex4(body, at, low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8::append(out, scalar);
            break;
        }
        default:
            return false;
        }
    }
    return true;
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
        std::string piece;
    };

    static std::optional<Delta> read(std::string_view payload)
    {
        ContentDeltaReader reader(payload);
        return reader.delta();
    }

private:
    explicit ContentDeltaReader(std::string_view payload)
        : m_in(payload)
    {
    }

    std::optional<Delta> delta()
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
        if (!string(result.piece) || !literal("}}") || m_at != m_in.size())
            return std::nullopt;
        return result;
    }

    bool literal(std::string_view expected)
    {
        if (m_in.size() - m_at < expected.size() || std::memcmp(m_in.data() + m_at, expected.data(), expected.size()) != 0)
            return false;
        m_at += expected.size();
        return true;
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

    // The rest of a string literal whose opening quote was read.
    bool string(std::string& out)
    {
        std::size_t start = m_at;
        std::size_t at = start;
        bool sawNonASCII = false;
        bool sawEscape = false;
        for (;;) {
            at = findSpecialByte(m_in, at, sawNonASCII);
            if (at >= m_in.size() || static_cast<unsigned char>(m_in[at]) < 0x20)
                return false;
            if (m_in[at] == '"')
                break;
            sawEscape = true;
            at += 2; // an escape never ends the literal
        }
        std::string_view body = m_in.substr(start, at - start);
        if (sawNonASCII && !utf8::isValid(body))
            return false;
        if (sawEscape) {
            if (!decodeEscapes(body, out))
                return false;
        } else {
            out.assign(body);
        }
        m_at = at + 1;
        return true;
    }

    std::string_view m_in;
    std::size_t m_at = 0;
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
    if (auto delta = ContentDeltaReader::read(payload)) {
        switch (delta->kind) {
        case ContentDeltaReader::Kind::text:
            return ModelEvent::text(std::move(delta->piece));
        case ContentDeltaReader::Kind::thinking:
            return ModelEvent::thinking(std::move(delta->piece));
        case ContentDeltaReader::Kind::inputJSON:
            appendToolInput(delta->index, delta->piece);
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
