/*
 * Checks ChatHistory, which turns user input and turn output into stored ChatEntry values and
 * rebuilds from those entries the Message list sent to the model. Attachments become tagged text
 * blocks and credits become a display line. When rebuilding, consecutive user content is merged,
 * error entries are left out, and an entry whose stored history does not parse falls back to its
 * text.
 */
#include "ZephraChat/ChatHistory.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

ChatEntry plain(std::string id, ChatRole role, std::string text)
{
    ChatEntry entry;
    entry.id = std::move(id);
    entry.role = role;
    entry.text = std::move(text);
    return entry;
}

// Flattens a message into bracketed tags: TextBlock text is printed, while tool results and any
// other block get marker tags, so a whole message compares as one string.
std::string texts(const Message& message)
{
    std::string out;
    for (const auto& block : message.content) {
        if (const auto* text = std::get_if<TextBlock>(&block))
            out += "[" + text->text + "]";
        else if (std::get_if<ToolResultBlock>(&block))
            out += "[result]";
        else
            out += "[tool]";
    }
    return out;
}

} // namespace

TEST(ChatHistory, UserEntryWithAttachments)
{
    ChatAttachmentFile file { "a \"b\".txt", ChatAttachmentKind::text, "conteúdo", true };
    auto entry = ChatHistory::userEntry("u1", "", { file }, Date::fromSecondsSinceReferenceDate(5));
    EXPECT_EQ(entry.text, "");
    auto messages = ChatHistory::messages({ entry });
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].content.size(), 1u);
    // Double quotes in the name become single quotes inside the name attribute, and
    // truncated="true" is added for a truncated file.
    EXPECT_EQ(std::get<TextBlock>(messages[0].content[0]).text,
        "<attachment name=\"a 'b'.txt\" truncated=\"true\">\nconteúdo\n</attachment>");
    ASSERT_TRUE(entry.attachments);
    // The 8 equals the number of characters in "conteúdo", which takes 9 bytes in UTF-8.
    EXPECT_EQ((*entry.attachments)[0], (ChatAttachmentInfo { "a \"b\".txt", "text", 8, true }));
    // With no files the attachments field stays unset, not an empty list.
    EXPECT_FALSE(ChatHistory::userEntry("u2", "oi", {}, Date()).attachments);
    // A file that is not truncated gets no truncated attribute at all.
    EXPECT_EQ(ChatHistory::attachmentBlock({ "x", ChatAttachmentKind::pdf, "t", false }), "<attachment name=\"x\">\nt\n</attachment>");
}

TEST(ChatHistory, AssistantEntryAndCreditLine)
{
    ChatTurnOutput output { { Message { Role::assistant, { TextBlock { "r" } }, std::nullopt } }, "r", "", std::nullopt, 0 };
    auto entry = ChatHistory::assistantEntry("a1", output, "m", Date());
    // Empty thinking and zero credits leave both fields unset.
    EXPECT_FALSE(entry.thinking);
    EXPECT_FALSE(entry.credits);
    EXPECT_EQ(entry.model, "m");
    EXPECT_FALSE(ChatHistory::creditLine(std::nullopt));
    EXPECT_FALSE(ChatHistory::creditLine(0));
    EXPECT_FALSE(ChatHistory::creditLine(-2));
    // Only positive counts give a line, which starts with the U+2212 minus sign; 1 takes the
    // singular and 3 the plural.
    EXPECT_EQ(ChatHistory::creditLine(1), "\u2212" "1 crédito");
    EXPECT_EQ(ChatHistory::creditLine(3), "\u2212" "3 créditos");
}

TEST(ChatHistory, RebuildingTheConversation)
{
    // A turn that stopped after a tool use: the assistant message carries a signature and is
    // followed by a user message holding the tool result.
    ChatTurnOutput limited { { Message { Role::assistant, { TextBlock { "a" }, ToolUseBlock { "t", "web_search", JSONValue::object({}) } }, "sig" },
                                 Message { Role::user, { ToolResultBlock { "t", "r", true } }, std::nullopt } },
        "a", "", std::nullopt, 0 };
    auto error = plain("x", ChatRole::assistant, "erro");
    error.isError = true;
    // The error entry is left out of the rebuilt messages, and the entry with unparseable history
    // falls back to its text.
    error.history = "[]";
    auto broken = plain("b", ChatRole::assistant, "texto");
    broken.history = "{not json";
    const std::vector<ChatEntry> entries { plain("u0", ChatRole::user, "um"), plain("u1", ChatRole::user, "dois"),
        ChatHistory::assistantEntry("a", limited, "m", Date()), error, ChatHistory::userEntry("u2", "três", {}, Date()),
        broken };
    auto messages = ChatHistory::messages(entries);
    ASSERT_EQ(messages.size(), 4u);
    // The two consecutive user entries merge into one message with no signature.
    EXPECT_EQ(texts(messages[0]), "[um][dois]");
    EXPECT_FALSE(messages[0].signature);
    EXPECT_EQ(messages[1].signature, "sig");
    // The tool results of a turn that hit its limit take the next user message.
    EXPECT_EQ(texts(messages[2]), "[result][três]");
    EXPECT_EQ(texts(messages[3]), "[texto]");
}
