#include "ZephraModelKit/Message.h"

#include "ZephraModelKit/Support/Text.h"

#include "ZephraModelKit/JSONWriter.h"

namespace zephra {

namespace {

template<typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Aggregate deduction needs this before clang 17.
template<typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

const char* kindName(JSONValue::Kind kind)
{
    switch (kind) {
    case JSONValue::Kind::null:
        return "null";
    case JSONValue::Kind::boolean:
        return "a boolean";
    case JSONValue::Kind::number:
        return "a number";
    case JSONValue::Kind::string:
        return "a string";
    case JSONValue::Kind::array:
        return "an array";
    case JSONValue::Kind::object:
        return "an object";
    }
    return "unknown";
}

[[noreturn]] void fail(std::string description) { throw MessageDecodingError(std::move(description)); }

const JSONObject& requireObject(const JSONValue& value, std::string_view what)
{
    const JSONObject* object = value.asObject();
    if (!object)
        fail(std::string(what) + " must be an object, found " + kindName(value.kind()));
    return *object;
}

const JSONValue& requireMember(const JSONObject& object, std::string_view key)
{
    const JSONValue* member = object.find(key);
    if (!member)
        fail("missing member '" + std::string(key) + "'");
    return *member;
}

const std::string& requireString(const JSONObject& object, std::string_view key)
{
    const JSONValue& member = requireMember(object, key);
    const std::string* text = member.asString();
    if (!text)
        fail("member '" + std::string(key) + "' must be a string, found " + kindName(member.kind()));
    return *text;
}

ContentBlock toolResultFromJSON(const JSONObject& object)
{
    ToolResultBlock block { requireString(object, "tool_use_id"), requireString(object, "content"), false };
    // Absent and null both mean the call succeeded.
    if (const JSONValue* isError = object.find("is_error"); isError && !isError->isNull()) {
        auto flag = isError->boolValue();
        if (!flag)
            fail(std::string("member 'is_error' must be a boolean, found ") + kindName(isError->kind()));
        block.isError = *flag;
    }
    return block;
}

} // namespace

std::string_view toText(Role role)
{
    switch (role) {
    case Role::user:
        return "user";
    case Role::assistant:
        return "assistant";
    }
    return "user";
}

std::optional<Role> roleFromText(std::string_view text)
{
    if (text == "user")
        return Role::user;
    if (text == "assistant")
        return Role::assistant;
    return std::nullopt;
}

Message Message::user(std::string text) { return Message { Role::user, { TextBlock { std::move(text) } }, std::nullopt }; }

std::string Message::text() const
{
    std::string joined;
    for (const ContentBlock& block : content) {
        if (const auto* textBlock = std::get_if<TextBlock>(&block))
            joined += textBlock->text;
    }
    return joined;
}

void writeContentBlock(JSONWriter& writer, const ContentBlock& block)
{
    writer.beginObject();
    std::visit(Overloaded {
                   [&](const TextBlock& text) {
                       writer.key("type").string("text");
                       writer.key("text").string(text.text);
                   },
                   [&](const ToolUseBlock& toolUse) {
                       writer.key("type").string("tool_use");
                       writer.key("id").string(toolUse.id);
                       writer.key("name").string(toolUse.name);
                       writer.key("input").value(toolUse.input);
                   },
                   [&](const ToolResultBlock& toolResult) {
                       writer.key("type").string("tool_result");
                       writer.key("tool_use_id").string(toolResult.toolUseId);
                       writer.key("content").string(toolResult.content);
                       writer.key("is_error").boolean(toolResult.isError);
                   },
               },
        block);
    writer.endObject();
}

ContentBlock contentBlockFromJSON(const JSONValue& value)
{
    const JSONObject& object = requireObject(value, "a content block");
    const std::string& type = requireString(object, "type");
    if (type == "text")
        return TextBlock { requireString(object, "text") };
    if (type == "tool_use") {
        std::string id = requireString(object, "id");
        std::string name = requireString(object, "name");
        // Any JSON value is an input, null included; only a missing one fails.
        return ToolUseBlock { std::move(id), std::move(name), requireMember(object, "input") };
    }
    if (type == "tool_result")
        return toolResultFromJSON(object);
    fail("unknown content block type '" + type + "'");
}

void Message::write(JSONWriter& writer) const
{
    writer.beginObject();
    writer.key("role").string(toText(role));
    writer.key("content").beginArray();
    for (const ContentBlock& block : content)
        writeContentBlock(writer, block);
    writer.endArray();
    if (signature)
        writer.key("signature").string(*signature);
    writer.endObject();
}

std::string Message::encoded() const
{
    JSONWriter writer;
    write(writer);
    return writer.take();
}

JSONValue Message::toJSON() const
{
    // Built member by member so the object keeps the written order.
    JSONValue::Array blocks;
    blocks.reserve(content.size());
    for (const ContentBlock& block : content) {
        blocks.push_back(std::visit(Overloaded {
                                        [](const TextBlock& text) {
                                            return JSONValue::object({ { "type", "text" }, { "text", text.text } });
                                        },
                                        [](const ToolUseBlock& toolUse) {
                                            return JSONValue::object({ { "type", "tool_use" }, { "id", toolUse.id },
                                                { "name", toolUse.name }, { "input", toolUse.input } });
                                        },
                                        [](const ToolResultBlock& toolResult) {
                                            return JSONValue::object({ { "type", "tool_result" },
                                                { "tool_use_id", toolResult.toolUseId },
                                                { "content", toolResult.content }, { "is_error", toolResult.isError } });
                                        },
                                    },
            block));
    }
    JSONObject object { { "role", toText(role) }, { "content", JSONValue(std::move(blocks)) } };
    if (signature)
        object.set("signature", *signature);
    return JSONValue(std::move(object));
}

Message Message::fromJSON(const JSONValue& value)
{
    const JSONObject& object = requireObject(value, "a message");

    const std::string& roleText = requireString(object, "role");
    auto role = roleFromText(roleText);
    if (!role)
        fail("member 'role' has an unknown value '" + roleText + "'");

    const JSONValue& contentValue = requireMember(object, "content");
    const JSONValue::Array* elements = contentValue.asArray();
    if (!elements)
        fail(std::string("member 'content' must be an array, found ") + kindName(contentValue.kind()));

    Message message { *role, {}, std::nullopt };
    message.content.reserve(elements->size());
    for (const JSONValue& element : *elements)
        message.content.push_back(contentBlockFromJSON(element));

    if (const JSONValue* signature = object.find("signature"); signature && !signature->isNull()) {
        const std::string* text = signature->asString();
        if (!text)
            fail(std::string("member 'signature' must be a string, found ") + kindName(signature->kind()));
        message.signature = *text;
    }
    return message;
}

Message Message::decode(std::string_view text) { return fromJSON(JSONValue::parse(text)); }

namespace {

bool sameText(std::string_view a, std::string_view b)
{
    return a == b || text::canonicallyEquivalent(a, b);
}

}

bool TextBlock::operator==(const TextBlock& other) const
{
    return sameText(text, other.text);
}

bool ToolUseBlock::operator==(const ToolUseBlock& other) const
{
    return sameText(id, other.id) && sameText(name, other.name) && input == other.input;
}

bool ToolResultBlock::operator==(const ToolResultBlock& other) const
{
    return isError == other.isError && sameText(toolUseId, other.toolUseId) && sameText(content, other.content);
}

bool Message::operator==(const Message& other) const
{
    if (role != other.role || content != other.content || signature.has_value() != other.signature.has_value())
        return false;
    return !signature || sameText(*signature, *other.signature);
}

} // namespace zephra
