/*
 * Converts chat lane metas and events to and from JSON and turns one ChatEntry into the encoded
 * events that carry it. events() encodes the entry's sync JSON, shrinks it when it passes
 * entryLimit, then slices the bytes into pieces of pieceSize, each wrapped as a ChatLaneEvent with
 * the entry id, its index and the piece count; ChatLibrary::join reverses this. Parse failures
 * surface as JSONError prefixed with "chat lane: ".
 */
#include "ZephraSync/ChatLaneFormat.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraSync/SyncAccountError.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>

namespace zephra {

namespace {

[[noreturn]] void bad(const char* what)
{
    throw JSONError(std::string("chat lane: ") + what);
}

// Throws through bad() both when the key is missing and when its value is not a string, so callers
// need no null check.
std::string requiredString(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    if (!value || !value->asString())
        bad("a required text is missing");
    return *value->asString();
}

} // namespace

JSONValue ChatLaneMeta::json() const
{
    JSONObject object;
    object.set("chatID", chatID);
    object.set("title", title);
    object.set("updatedAt", SyncJSON::time(updatedAt));
    if (deletedAt)
        object.set("deletedAt", SyncJSON::time(*deletedAt));
    object.set("lastSeq", lastSeq);
    object.set("head", SyncJSON::bytes(head));
    return JSONValue(std::move(object));
}

ChatLaneMeta ChatLaneMeta::fromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("meta is not an object");
    ChatLaneMeta meta;
    meta.chatID = requiredString(value, "chatID");
    meta.title = requiredString(value, "title");
    auto updatedAt = SyncJSON::readTime(value.find("updatedAt"));
    auto lastSeq = SyncJSON::readUInt(value.find("lastSeq"));
    auto head = SyncJSON::readBytes(value.find("head"));
    if (!updatedAt || !lastSeq || !head)
        bad("meta lacks a member");
    meta.updatedAt = *updatedAt;
    meta.lastSeq = *lastSeq;
    meta.head = *head;
    // deletedAt is optional: when SyncJSON::isAbsent reports it absent the meta stays undeleted,
    // but a member that is present and not a time fails the whole meta.
    if (const JSONValue* deletedAt = value.find("deletedAt"); !SyncJSON::isAbsent(deletedAt)) {
        meta.deletedAt = SyncJSON::readTime(deletedAt);
        if (!meta.deletedAt)
            bad("deletedAt is not a time");
    }
    return meta;
}

JSONValue ChatLaneEvent::json() const
{
    return JSONValue::object({ { "entryID", entryID }, { "index", index }, { "count", count }, { "data", SyncJSON::bytes(data) } });
}

ChatLaneEvent ChatLaneEvent::fromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("event is not an object");
    ChatLaneEvent event;
    event.entryID = requiredString(value, "entryID");
    // Index and count are not range-checked here; ChatLibrary::join rejects pieces out of order or
    // with an index at or past the count.
    auto index = SyncJSON::readInt(value.find("index"));
    auto count = SyncJSON::readInt(value.find("count"));
    auto data = SyncJSON::readBytes(value.find("data"));
    if (!index || !count || !data)
        bad("event lacks a member");
    event.index = *index;
    event.count = *count;
    event.data = std::move(*data);
    return event;
}

namespace ChatLaneFormat {

std::string laneName(std::string_view chatID, std::string_view deviceID)
{
    return "chat-" + std::string(chatID) + "-" + std::string(deviceID);
}

std::vector<std::string> events(const ChatEntry& entry)
{
    std::string encoded = SyncJSON::encode(entry.json());
    if (encoded.size() > entryLimit) {
        ChatEntry copy = entry;
        copy.history.reset();
        if (copy.thinking)
            copy.thinking = std::string(text::graphemePrefix(*copy.thinking, thinkingCap));
        // The first pass measures the encoding made before history went, so
        // an oversized text always loses at least the least cut.
        while (encoded.size() > entryLimit && !copy.text.empty()) {
            // cut compares a byte excess with a grapheme count: 600,000 bytes is 1,024 over, so
            // 1,024 graphemes go, while 10 over still removes leastCut, 1,000. A text with no more
            // graphemes than cut becomes the marker alone, and the break below ends the loop since
            // nothing more can be cut.
            const std::size_t cut = std::max(encoded.size() - entryLimit, leastCut);
            const std::size_t characters = text::graphemeCount(copy.text);
            const std::string kept = characters > cut ? std::string(text::graphemePrefix(copy.text, characters - cut)) : std::string();
            copy.text = kept + std::string(cutMarker);
            encoded = SyncJSON::encode(copy.json());
            if (kept.empty())
                break;
        }
        // Thinking is dropped only when cutting the text did not suffice; an entry whose other
        // members alone pass the limit then throws below.
        if (encoded.size() > entryLimit) {
            copy.thinking.reset();
            encoded = SyncJSON::encode(copy.json());
        }
        if (encoded.size() > entryLimit)
            throw SyncAccountError::integrity("fala grande demais para sincronizar");
    }
    // Ceiling division: 65,000 bytes give (65,000 + 29,999) / 30,000 = 3 pieces of 30,000, 30,000
    // and 5,000 bytes. Pieces are cut at byte offsets, so a multi-byte character can straddle two
    // events.
    const std::size_t count = (encoded.size() + pieceSize - 1) / pieceSize;
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ChatLaneEvent event { entry.id, static_cast<std::int64_t>(i), static_cast<std::int64_t>(count),
            encoded.substr(i * pieceSize, pieceSize) };
        out.push_back(SyncJSON::encode(event.json()));
    }
    return out;
}

} // namespace ChatLaneFormat

} // namespace zephra
