/*
 * Checks the JSON form of a chat entry and how ChatLaneFormat cuts one entry into lane events and
 * shortens entries that are too large. The helpers build an entry whose encoding has an exact size
 * by filling its text, decode the emitted event strings, and concatenate their data fields to
 * rebuild the entry. Each test therefore compares what a reader would reconstruct, not the raw
 * events.
 */
#include "ZephraModelKit/Support/Text.h"
#include "ZephraSync/ChatLaneFormat.h"
#include "ZephraSync/SyncAccountError.h"
#include "ZephraSync/SyncJSON.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

ChatEntry entry(std::string text)
{
    ChatEntry value;
    value.id = "e1";
    value.createdAt = Date::fromUnixSeconds(1700000000.25);
    value.role = ChatRole::assistant;
    value.text = std::move(text);
    return value;
}

std::size_t encodedSize(const ChatEntry& value)
{
    return SyncJSON::encode(value.json()).size();
}

// An entry whose sync JSON is exactly `size` bytes, by the length of its text.
ChatEntry entryOfSize(std::size_t size)
{
    // The entry is encoded once with empty text and the rest is filled with 'a', one byte each in
    // JSON. size must be at least that empty entry's size, or the unsigned subtraction wraps.
    ChatEntry value = entry("");
    value.text = std::string(size - encodedSize(value), 'a');
    return value;
}

std::vector<ChatLaneEvent> decoded(const std::vector<std::string>& events)
{
    std::vector<ChatLaneEvent> out;
    for (const auto& event : events)
        out.push_back(ChatLaneEvent::fromJSON(JSONValue::parse(event)));
    return out;
}

ChatEntry rejoined(const std::vector<ChatLaneEvent>& events)
{
    std::string json;
    for (const auto& event : events)
        json += event.data;
    return ChatEntry::fromJSON(JSONValue::parse(json));
}

} // namespace

TEST(ChatEntry, JSONIsSortedAndLeavesOutAbsentFields)
{
    ChatEntry value = entry("olá");
    EXPECT_EQ(SyncJSON::encode(value.json()), R"({"createdAt":1700000000.25,"id":"e1","role":"assistant","text":"olá"})");
    value.isError = false;
    value.attachments = std::vector<ChatAttachmentInfo> {};
    value.history = std::string("\x01\x02", 2);
    const auto text = SyncJSON::encode(value.json());
    EXPECT_NE(text.find(R"("attachments":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("isError":false)"), std::string::npos);
    EXPECT_EQ(ChatEntry::fromJSON(JSONValue::parse(text)), value);
    EXPECT_NE(ChatEntry::fromJSON(JSONValue::parse(text)), entry("olá"));
    // The role system is rejected, and so is a missing text field.
    EXPECT_THROW(ChatEntry::fromJSON(JSONValue::parse(R"({"createdAt":1,"id":"e","role":"system","text":""})")), JSONError);
    EXPECT_THROW(ChatEntry::fromJSON(JSONValue::parse(R"({"createdAt":1,"id":"e","role":"user"})")), JSONError);
    // Canonically equivalent texts are equal.
    EXPECT_EQ(entry("e\xcc\x81"), entry("\xc3\xa9"));
}

TEST(ChatLaneFormat, PiecesAreCutFromOneEncoding)
{
    // 30000 bytes fit in one event and 30001 spill a single byte into a second, so each piece
    // carries at most 30000 bytes of the one encoding.
    const auto one = decoded(ChatLaneFormat::events(entryOfSize(30000)));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].count, 1);
    const auto two = decoded(ChatLaneFormat::events(entryOfSize(30001)));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].data.size(), 1u);
    const ChatEntry atLimit = entryOfSize(ChatLaneFormat::entryLimit);
    const auto pieces = decoded(ChatLaneFormat::events(atLimit));
    // 20 pieces with 28976 bytes in the last put entryLimit at 19×30000+28976 = 598976 bytes.
    ASSERT_EQ(pieces.size(), 20u);
    EXPECT_EQ(pieces[19].data.size(), 28976u);
    EXPECT_EQ(pieces[7].index, 7);
    EXPECT_EQ(rejoined(pieces), atLimit);
}

TEST(ChatLaneFormat, OversizedEntriesAreShortened)
{
    ChatEntry big = entryOfSize(ChatLaneFormat::entryLimit + 1);
    big.history = std::string(10, 'h');
    big.thinking = std::string(5000, 't');
    // Resizes the text so the whole encoding, with history and thinking set, is exactly one byte
    // over the limit.
    big.text.resize(big.text.size() - encodedSize(big) + ChatLaneFormat::entryLimit + 1);
    ASSERT_EQ(encodedSize(big), ChatLaneFormat::entryLimit + 1);
    const ChatEntry sent = rejoined(decoded(ChatLaneFormat::events(big)));
    // Shortening drops history, cuts thinking to 2000 graphemes and trims the text so it ends with
    // cutMarker.
    EXPECT_FALSE(sent.history);
    EXPECT_EQ(text::graphemeCount(*sent.thinking), 2000u);
    EXPECT_TRUE(sent.text.ends_with(ChatLaneFormat::cutMarker));
    // The bound lets the text lose no fewer than 1000 graphemes, allowing 29 for what is appended.
    EXPECT_LE(text::graphemeCount(sent.text), text::graphemeCount(big.text) - 1000 + 29);

    // A short text leaves only the marker; an empty one loses thinking instead.
    ChatEntry shortText = entry("pouco");
    shortText.thinking = std::string(700000, 't');
    EXPECT_EQ(rejoined(decoded(ChatLaneFormat::events(shortText))).text, std::string(ChatLaneFormat::cutMarker));
    ChatEntry empty = entry("");
    empty.thinking = std::string(700000, 't');
    const ChatEntry emptySent = rejoined(decoded(ChatLaneFormat::events(empty)));
    EXPECT_EQ(emptySent.text, "");
    EXPECT_FALSE(emptySent.thinking);

    ChatEntry hopeless = entry("x");
    hopeless.model = std::string(700000, 'm');
    try {
        ChatLaneFormat::events(hopeless);
        FAIL();
    } catch (const SyncAccountError& error) {
        // Only the model field is oversized, and events throws this integrity error instead of
        // emitting events.
        EXPECT_EQ(error, SyncAccountError::integrity("fala grande demais para sincronizar"));
    }
}

TEST(ChatLaneMeta, DeletedAtIsOptional)
{
    ChatLaneMeta meta { "c1", "Título", Date::fromUnixSeconds(1700000000), std::nullopt, 3, std::string(32, '\x07') };
    const auto text = SyncJSON::encode(meta.json());
    EXPECT_EQ(text.find("deletedAt"), std::string::npos);
    // chatID coming right after the opening brace shows the keys are written in sorted order.
    EXPECT_EQ(text.find("\"chatID\""), 1u);
    EXPECT_EQ(ChatLaneMeta::fromJSON(JSONValue::parse(text)), meta);
    // Lane names join the chat ID and the device ID.
    EXPECT_EQ(ChatLaneFormat::laneName("c1", "d1"), "chat-c1-d1");
}
