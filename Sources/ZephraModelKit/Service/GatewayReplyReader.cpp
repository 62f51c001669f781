#include "ZephraModelKit/Service/GatewayReplyReader.h"

#include "ZephraModelKit/JSONStringLiteral.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/JSONStringLiteralAVX512.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>

namespace zephra {

namespace {

std::int64_t count(const JSONValue& line, std::string_view key)
{
    const JSONValue* member = line.find(key);
    return member ? member->intValue().value_or(0) : 0;
}

const std::string* stringMember(const JSONValue& line, std::string_view key)
{
    const JSONValue* member = line.find(key);
    return member ? member->asString() : nullptr;
}

constexpr std::string_view textPrefix = R"({"type":"text_delta","text":")";
constexpr std::string_view thinkingPrefix = R"({"type":"thinking_delta","text":")";

// A text or thinking piece in the gateway's own shape starting at `start`:
// its text decoded into `room` (see jsonliteral::readRest), and `end` just
// past its closing brace.
std::optional<std::string_view> readDelta(std::string_view bytes, std::size_t start, std::size_t& end, bool& thinking,
    std::string& room, jsonliteral::Decoder decoder, bool knownUTF8)
{
    std::string_view line = bytes.substr(start);
    std::size_t at = start;
    if (line.starts_with(textPrefix)) {
        at += textPrefix.size();
        thinking = false;
    } else if (line.starts_with(thinkingPrefix)) {
        at += thinkingPrefix.size();
        thinking = true;
    } else {
        return std::nullopt;
    }
    auto piece = jsonliteral::detail::readRest(decoder, bytes, at, room, knownUTF8);
    if (!piece || at >= bytes.size() || bytes[at] != '}')
        return std::nullopt;
    end = at + 1;
    return piece;
}

#if defined(__x86_64__)
// A prefix as the start of a 64-byte block, to compare a line's first block
// with at once.
alignas(64) constexpr auto textPrefixBlock = [] {
    std::array<char, 64> block {};
    std::copy(textPrefix.begin(), textPrefix.end(), block.begin());
    return block;
}();
alignas(64) constexpr auto thinkingPrefixBlock = [] {
    std::array<char, 64> block {};
    std::copy(thinkingPrefix.begin(), thinkingPrefix.end(), block.begin());
    return block;
}();

// claimDeltas in one loop, with the literal decoder inlined: a line costs a
// few dozen instructions, so calls, reloaded constants and results passed
// through memory were a good part of it.
__attribute__((target(ZEPHRA_JSON_AVX512_TARGET))) std::size_t claimDeltasAVX512(std::string_view bytes,
    std::size_t start, ValueQueue<ModelEvent>& events, std::string& room, bool knownUTF8)
{
    static_assert(thinkingPrefix.size() < 64 && textPrefix.size() < 64);
    constexpr std::uint64_t textBytes = (std::uint64_t { 1 } << textPrefix.size()) - 1;
    constexpr std::uint64_t thinkingBytes = (std::uint64_t { 1 } << thinkingPrefix.size()) - 1;
    const __m512i text = _mm512_load_si512(textPrefixBlock.data());
    const __m512i thinking = _mm512_load_si512(thinkingPrefixBlock.data());
    const char* data = bytes.data();
    std::size_t claimed = std::string_view::npos;
    while (start < bytes.size()) {
        // Past the end of `bytes` the block reads as zeros, which no prefix has.
        std::uint64_t inside = _bzhi_u64(~std::uint64_t { 0 }, static_cast<unsigned>(std::min<std::size_t>(bytes.size() - start, 64)));
        __m512i head = _mm512_maskz_loadu_epi8(inside, data + start);
        bool isThinking = false;
        std::size_t at = start;
        if ((~_mm512_cmpeq_epi8_mask(head, text) & textBytes) == 0) {
            at += textPrefix.size();
        } else if ((~_mm512_cmpeq_epi8_mask(head, thinking) & thinkingBytes) == 0) {
            at += thinkingPrefix.size();
            isThinking = true;
        } else {
            break;
        }
        bool sawNonASCII = false;
        std::size_t size = jsonliteral::detail::decodeAVX512(bytes, at, room, sawNonASCII);
        // `at` is at the closing quote; a brace and the line's end follow.
        std::size_t end = at + 2;
        if (size == std::string::npos || end >= bytes.size() || data[at + 1] != '}'
            || (data[end] != '\n' && data[end] != '\r'))
            break;
        std::string_view piece(room.data(), size);
        if (sawNonASCII && !knownUTF8 && !utf8::isValid(piece))
            break;
        appendTextEvent(events, piece, isThinking);
        claimed = end;
        if (data[end] == '\r')
            break;
        start = end + 1;
    }
    return claimed;
}
#endif

} // namespace

std::optional<ModelEvent> GatewayReplyReader::fastDelta(std::string_view line)
{
    bool thinking = false;
    std::size_t end = 0;
    auto piece = readDelta(line, 0, end, thinking, m_room, m_decoder, false);
    if (!piece || end != line.size())
        return std::nullopt;
    return thinking ? ModelEvent::thinking(std::string(*piece)) : ModelEvent::text(std::string(*piece));
}

std::size_t GatewayReplyReader::claimDeltas(std::string_view bytes, std::size_t start, ValueQueue<ModelEvent>& events,
    bool knownUTF8)
{
#if defined(__x86_64__)
    if (m_decoder == jsonliteral::Decoder::avx512)
        return claimDeltasAVX512(bytes, start, events, m_room, knownUTF8);
#endif
    std::size_t claimed = std::string_view::npos;
    while (start < bytes.size()) {
        std::size_t end = claimDelta(bytes, start, events, knownUTF8);
        if (end == std::string_view::npos)
            break;
        claimed = end;
        if (bytes[end] == '\r')
            break;
        start = end + 1;
    }
    return claimed;
}

std::size_t GatewayReplyReader::claimDelta(std::string_view bytes, std::size_t start, ValueQueue<ModelEvent>& events,
    bool knownUTF8)
{
    bool thinking = false;
    std::size_t end = 0;
    // A string literal read holds no raw CR or LF, so the one after the brace
    // is the line's first.
    auto piece = readDelta(bytes, start, end, thinking, m_room, m_decoder, knownUTF8);
    if (!piece || end == bytes.size() || (bytes[end] != '\n' && bytes[end] != '\r'))
        return std::string_view::npos;
    appendTextEvent(events, *piece, thinking);
    return end;
}

bool GatewayReplyReader::read(std::string_view line, std::vector<ModelEvent>& events)
{
    return readInto(line, events);
}

bool GatewayReplyReader::read(std::string_view line, ValueQueue<ModelEvent>& events)
{
    return readInto(line, events);
}

template<typename Events>
bool GatewayReplyReader::readInto(std::string_view text, Events& events)
{
    if (text.empty())
        return true;
    {
        bool thinking = false;
        std::size_t end = 0;
        auto piece = readDelta(text, 0, end, thinking, m_room, m_decoder, false);
        if (piece && end == text.size()) {
            appendTextEvent(events, *piece, thinking);
            return true;
        }
    }
    JSONValue line;
    try {
        line = JSONValue::parse(text);
    } catch (const JSONError&) {
        // A line is decoded as UTF-8 with U+FFFD for what is ill-formed: one
        // bad byte must not lose the line (a damaged "message_stop" would fail
        // a good turn).
        if (utf8::isValid(text))
            return true;
        try {
            line = JSONValue::parse(utf8::decodeLossy(text));
        } catch (const JSONError&) {
            return true;
        }
    }
    if (!line.asObject())
        return true;
    const std::string* type = stringMember(line, "type");
    if (!type)
        return true;
    if (*type == "text_delta") {
        if (const std::string* piece = stringMember(line, "text"))
            events.push_back(ModelEvent::text(*piece));
    } else if (*type == "thinking_delta") {
        if (const std::string* piece = stringMember(line, "text"))
            events.push_back(ModelEvent::thinking(*piece));
    } else if (*type == "tool_use") {
        const std::string* id = stringMember(line, "id");
        const std::string* name = stringMember(line, "name");
        if (id && name) {
            const JSONValue* input = line.find("input");
            events.push_back(ModelEvent::toolUse(*id, *name, input ? *input : JSONValue(JSONObject())));
        }
    } else if (*type == "usage") {
        events.push_back(ModelEvent::usage(
            { count(line, "input"), count(line, "output"), count(line, "cacheRead"), count(line, "cacheWrite") }));
    } else if (*type == "message_stop") {
        const std::string* reason = stringMember(line, "stopReason");
        ModelStopReason stop = ModelStopReason::endTurn;
        if (reason && *reason == "tool_use")
            stop = ModelStopReason::toolUse;
        else if (reason && *reason == "max_tokens")
            stop = ModelStopReason::maxTokens;
        events.push_back(ModelEvent::stop(stop));
        m_finished = true;
    } else if (*type == "history_signature") {
        if (const std::string* signature = stringMember(line, "signature"))
            events.push_back(ModelEvent::historySignature(*signature));
    } else if (*type == "cost") {
        events.push_back(ModelEvent::cost(count(line, "credits")));
    } else if (*type == "error") {
        const std::string* code = stringMember(line, "code");
        const std::string* message = stringMember(line, "message");
        const JSONValue* retryable = line.find("retryable");
        m_failure = ProviderError::api(200, code ? *code : "provider_error", message ? *message : "stream error",
            retryable ? retryable->boolValue().value_or(false) : false);
        return false;
    }
    return true;
}

} // namespace zephra
