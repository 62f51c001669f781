/*
 * Converts chat entries to and from JSON and compares them. json() always writes the required
 * members and writes optional ones only when they are set. fromJSON reads the same names back,
 * throws a JSONError prefixed "chat entry: " for any missing or mistyped member, and ignores
 * members it does not read. Equality treats texts as equal when they are canonically equivalent,
 * so text stored in another Unicode normalization still compares equal.
 */
#include "ZephraSync/ChatEntry.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraSync/SyncJSON.h"

namespace zephra {

std::string_view toText(ChatRole role)
{
    // Any role other than user is written as assistant.
    return role == ChatRole::user ? "user" : "assistant";
}

std::optional<ChatRole> chatRoleFromText(std::string_view text)
{
    if (text == "user")
        return ChatRole::user;
    if (text == "assistant")
        return ChatRole::assistant;
    return std::nullopt;
}

namespace {

bool sameText(const std::string& a, const std::string& b)
{
    // The exact comparison runs first, so identical strings never reach the normalization-aware
    // check.
    return a == b || text::canonicallyEquivalent(a, b);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    // An absent text equals only another absent text.
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

[[noreturn]] void bad(const char* what)
{
    // Every decoding failure goes through here, so the caller sees one exception type for all of
    // them.
    throw JSONError(std::string("chat entry: ") + what);
}

std::string requiredString(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    if (!value || !value->asString())
        bad("a required text is missing");
    return *value->asString();
}

std::optional<std::string> optionalString(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    // Whatever SyncJSON::isAbsent treats as absent reads as an unset optional rather than as an
    // error; a present value of another type is an error.
    if (SyncJSON::isAbsent(value))
        return std::nullopt;
    if (!value->asString())
        bad("a text of the wrong type");
    return *value->asString();
}

std::optional<std::int64_t> optionalInt(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    if (SyncJSON::isAbsent(value))
        return std::nullopt;
    auto number = SyncJSON::readInt(value);
    if (!number)
        bad("a number of the wrong type");
    return number;
}

} // namespace

bool ChatEntry::operator==(const ChatEntry& other) const
{
    // Ids, times, numbers, history bytes and attachments are compared exactly; only text, thinking
    // and model get the normalization-aware comparison.
    return id == other.id && createdAt == other.createdAt && role == other.role && sameText(text, other.text)
        && sameText(thinking, other.thinking) && thinkingSeconds == other.thinkingSeconds && sameText(model, other.model)
        && history == other.history && isError == other.isError && credits == other.credits
        && attachments == other.attachments;
}

JSONValue ChatEntry::json() const
{
    JSONObject object;
    object.set("id", id);
    object.set("createdAt", SyncJSON::time(createdAt));
    object.set("role", std::string(toText(role)));
    object.set("text", text);
    // Unset optionals are left out of the object rather than written as null.
    if (thinking)
        object.set("thinking", *thinking);
    if (thinkingSeconds)
        object.set("thinkingSeconds", *thinkingSeconds);
    if (model)
        object.set("model", *model);
    if (history)
        object.set("history", SyncJSON::bytes(*history));
    // This tests whether the optional is set, so a stored false is written and reads back as false
    // rather than as absent.
    if (isError)
        object.set("isError", *isError);
    if (credits)
        object.set("credits", *credits);
    // A set but empty list is written as an empty array and reads back as an empty list, not as
    // absent.
    if (attachments) {
        JSONValue::Array list;
        for (const auto& attachment : *attachments)
            list.push_back(JSONValue::object({ { "name", attachment.name }, { "kind", attachment.kind },
                { "characters", attachment.characters }, { "truncated", attachment.truncated } }));
        object.set("attachments", JSONValue(std::move(list)));
    }
    return JSONValue(std::move(object));
}

ChatEntry ChatEntry::fromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("not an object");
    ChatEntry entry;
    entry.id = requiredString(value, "id");
    auto createdAt = SyncJSON::readTime(value.find("createdAt"));
    // A missing or unreadable creation time is rejected, since createdAt is required.
    if (!createdAt)
        bad("no creation time");
    entry.createdAt = *createdAt;
    auto role = chatRoleFromText(requiredString(value, "role"));
    // A role name other than the two known ones is rejected.
    if (!role)
        bad("an unknown role");
    entry.role = *role;
    entry.text = requiredString(value, "text");
    entry.thinking = optionalString(value, "thinking");
    entry.thinkingSeconds = optionalInt(value, "thinkingSeconds");
    entry.model = optionalString(value, "model");
    if (const JSONValue* history = value.find("history"); !SyncJSON::isAbsent(history)) {
        entry.history = SyncJSON::readBytes(history);
        // A present history that is not base64 is rejected rather than dropped.
        if (!entry.history)
            bad("history is not base64");
    }
    if (const JSONValue* isError = value.find("isError"); !SyncJSON::isAbsent(isError)) {
        if (isError->kind() != JSONValue::Kind::boolean)
            bad("isError is not a Boolean");
        entry.isError = *isError->boolValue();
    }
    entry.credits = optionalInt(value, "credits");
    if (const JSONValue* list = value.find("attachments"); !SyncJSON::isAbsent(list)) {
        if (!list->asArray())
            bad("attachments is not a list");
        // Set before the loop, so an empty JSON array yields a set, empty list.
        entry.attachments.emplace();
        for (const auto& item : *list->asArray()) {
            if (!item.asObject())
                bad("an attachment is not an object");
            ChatAttachmentInfo info;
            info.name = requiredString(item, "name");
            info.kind = requiredString(item, "kind");
            auto characters = SyncJSON::readInt(item.find("characters"));
            const JSONValue* truncated = item.find("truncated");
            // characters and truncated are both required in each attachment, and truncated must be
            // a Boolean.
            if (!characters || !truncated || truncated->kind() != JSONValue::Kind::boolean)
                bad("an attachment lacks a member");
            info.characters = *characters;
            info.truncated = *truncated->boolValue();
            entry.attachments->push_back(std::move(info));
        }
    }
    return entry;
}

} // namespace zephra
