#include "ZephraModelKit/Service/GatewayReplyReader.h"

#include "ZephraModelKit/JSONStringLiteral.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/UTF8.h"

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
    std::string& room, bool knownUTF8)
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
    auto piece = jsonliteral::readRest(bytes, at, room, knownUTF8);
    if (!piece || at >= bytes.size() || bytes[at] != '}')
        return std::nullopt;
    end = at + 1;
    return piece;
}

} // namespace

std::optional<ModelEvent> GatewayReplyReader::fastDelta(std::string_view line)
{
    bool thinking = false;
    std::size_t end = 0;
    auto piece = readDelta(line, 0, end, thinking, m_room, false);
    if (!piece || end != line.size())
        return std::nullopt;
    return thinking ? ModelEvent::thinking(std::string(*piece)) : ModelEvent::text(std::string(*piece));
}

std::size_t GatewayReplyReader::claimDelta(std::string_view bytes, std::size_t start, ValueQueue<ModelEvent>& events,
    bool knownUTF8)
{
    bool thinking = false;
    std::size_t end = 0;
    // A string literal read holds no raw CR or LF, so the one after the brace
    // is the line's first.
    auto piece = readDelta(bytes, start, end, thinking, m_room, knownUTF8);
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
        auto piece = readDelta(text, 0, end, thinking, m_room, false);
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
