#include "ZephraCodeKit/Sessions/SessionLineDecoder.h"

#include "ZephraModelKit/JSONValue.h"

#include <simdjson.h>

namespace zephra {

static_assert(simdjson::SIMDJSON_PADDING <= sessionLinePadding);

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Thrown inside the decoder for a line it leaves to the general reader.
struct Unusual { };

std::string_view stringOf(element value)
{
    if (value.type() != element_type::STRING)
        throw Unusual {};
    return value.get_string().value_unsafe();
}

// Each named member once at most; other members are ignored, as the general
// reader ignores them.
template<std::size_t N>
std::array<std::optional<element>, N> members(element value, const std::array<std::string_view, N>& names)
{
    if (value.type() != element_type::OBJECT)
        throw Unusual {};
    std::array<std::optional<element>, N> found;
    simdjson::dom::object object = value.get_object().value_unsafe();
    for (auto member : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (member.key == names[i]) {
                if (found[i])
                    throw Unusual {};
                found[i] = member.value;
            }
        }
    }
    return found;
}

bool isAbsent(const std::optional<element>& value) { return !value || value->type() == element_type::NULL_VALUE; }

ContentBlock block(element value)
{
    auto [type, text, id, name, input, toolUseID, content, isError] = members(value,
        std::array<std::string_view, 8> { "type", "text", "id", "name", "input", "tool_use_id", "content", "is_error" });
    if (!type)
        throw Unusual {};
    std::string_view kind = stringOf(*type);
    if (kind == "text" && text)
        return TextBlock { std::string(stringOf(*text)) };
    if (kind == "tool_use" && id && name && input) {
        std::string idText(stringOf(*id));
        std::string nameText(stringOf(*name));
        return ToolUseBlock { std::move(idText), std::move(nameText), JSONValue::parse(simdjson::minify(*input)) };
    }
    if (kind == "tool_result" && toolUseID && content) {
        ToolResultBlock result { std::string(stringOf(*toolUseID)), std::string(stringOf(*content)), false };
        if (!isAbsent(isError)) {
            if (isError->type() != element_type::BOOL)
                throw Unusual {};
            result.isError = isError->get_bool().value_unsafe();
        }
        return result;
    }
    throw Unusual {};
}

Message message(element value)
{
    auto [role, content, signature] = members(value, std::array<std::string_view, 3> { "role", "content", "signature" });
    if (!role || !content || content->type() != element_type::ARRAY)
        throw Unusual {};
    auto parsedRole = roleFromText(stringOf(*role));
    if (!parsedRole)
        throw Unusual {};
    Message decoded { *parsedRole, {}, std::nullopt };
    simdjson::dom::array blocks = content->get_array().value_unsafe();
    decoded.content.reserve(blocks.size());
    for (element each : blocks)
        decoded.content.push_back(block(each));
    if (!isAbsent(signature))
        decoded.signature = std::string(stringOf(*signature));
    return decoded;
}

}

std::optional<SessionLineEntry> decodeSessionLine(std::string_view paddedLine)
{
    static thread_local simdjson::dom::parser parser;
    element root;
    if (parser.parse(paddedLine.data(), paddedLine.size(), false).get(root))
        return std::nullopt;
    try {
        auto [type, timestamp, messageValue, title]
            = members(root, std::array<std::string_view, 4> { "type", "timestamp", "message", "title" });
        if (!type || !timestamp)
            throw Unusual {};
        SessionLineEntry entry { std::string(stringOf(*type)), std::string(stringOf(*timestamp)), std::nullopt, std::nullopt };
        if (!isAbsent(messageValue))
            entry.message = message(*messageValue);
        if (!isAbsent(title))
            entry.title = std::string(stringOf(*title));
        return entry;
    } catch (const Unusual&) {
        return std::nullopt;
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

} // namespace zephra
