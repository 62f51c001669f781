// The transcript of a stored conversation.
#include "ZephraTranscriptCoreTests/TestSupport.h"

#include "ZephraModelKit/ConversationText.h"
#include "ZephraTranscriptCore/TranscriptBuilder.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// A fixed clock, so every start time in these tests equals it.
const Date now = Date::fromSecondsSinceReferenceDate(5000);
const std::string jobID = "0b7e3c1a-5d2f-4a8b-9c6d-1e2f3a4b5c6d";

Message user(std::vector<ContentBlock> blocks)
{
    return Message { Role::user, std::move(blocks), std::nullopt };
}

Message assistant(std::vector<ContentBlock> blocks)
{
    return Message { Role::assistant, std::move(blocks), std::nullopt };
}

// Counting ids and the fixed clock make every build of the same messages give equal items.
std::vector<TranscriptItem> build(const std::vector<Message>& messages)
{
    return TranscriptBuilder::items(messages, testing::countingUUIDs(), now);
}

// A non-user item returns a marker string, so a failed check prints something instead of stopping
// the test.
std::string userText(const TranscriptItem& item)
{
    const auto* user = std::get_if<TranscriptItem::User>(&item.value);
    return user ? user->text : "<not a user item>";
}

TEST(TranscriptBuilder, UserWordsWithoutWhatTheEngineAdded)
{
    EXPECT_TRUE(build({}).empty());
    // The first message loses its file attachment, its not-attached note and its outer whitespace.
    // The third begins with the continuation header, so it yields a notice plus "go on", and its
    // third block does not appear. A skill message shows only the slash and the skill name.
    std::vector<TranscriptItem> items = build({
        user({ TextBlock { "  Qual o erro?\n<file path=\"a.cpp\">int main() {}\n</file>\n[@b.png not attached: too big]\n" } }),
        user({ TextBlock { "<file path=\"a.cpp\">x</file>" }, TextBlock { "second block" } }),
        user({ TextBlock { std::string(ConversationText::continuationHeader) + "Summary." }, TextBlock { "go on" },
            TextBlock { "ignored" } }),
        user({ TextBlock { "The user ran the /revisar skill. Arguments: all" } }),
    });
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(userText(items[0]), "Qual o erro?");
    // The attachment-only message shows nothing, not even its second block.
    const auto* notice = std::get_if<TranscriptItem::Notice>(&items[1].value);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "Conversa anterior resumida para caber no contexto.");
    EXPECT_EQ(notice->kind, NoticeKind::info);
    EXPECT_EQ(userText(items[2]), "go on"); // notices come before the message's own item
    EXPECT_EQ(userText(items[3]), "/revisar");
}

TEST(TranscriptBuilder, ToolCallsWithTheirResults)
{
    // The empty text block yields no item. t1 gets two results, and t5's result is marked as an
    // error.
    std::vector<Message> messages = {
        assistant({ TextBlock { "Vou ver." }, TextBlock { "" },
            ToolUseBlock { "t1", "Bash", JSONValue::object({ { "command", "make &" } }) },
            ToolUseBlock { "t2", "BashOutput", JSONValue::object({ { "bash_id", "bash_2" } }) },
            ToolUseBlock { "t3", "Edit",
                JSONValue::object({ { "file_path", "a.txt" }, { "old_string", "a" }, { "new_string", "b" } }) },
            ToolUseBlock { "t4", "mcp__higgs__generate_image", JSONValue::object({ { "prompt", "cat" } }) },
            ToolUseBlock { "t5", "mcp__higgs__generate_image", JSONValue::object({}) } }),
        user({ ToolResultBlock { "t1", "first", false }, ToolResultBlock { "t3", "no match", true },
            ToolResultBlock { "t4", "{\"job_id\":\"" + jobID + "\"}", false },
            ToolResultBlock { "t5", "{\"job_id\":\"" + jobID + "\"}", true } }),
        user({ ToolResultBlock { "t1", "Started background command bash_2\n", false } }),
    };
    std::vector<TranscriptItem> items = build(messages);
    // One text item, five tool calls, and one card after t4 make seven items.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(std::get<TranscriptItem::Assistant>(items[0].value).text, "Vou ver.");

    const ToolCallItem& bash = *items[1].toolCall();
    EXPECT_EQ(bash.status, ToolCallItem::Status::succeeded);
    EXPECT_EQ(bash.output, "Started background command bash_2\n"); // the later result wins
    // The shell id is read from the "Started background command" line of the result.
    EXPECT_EQ(bash.shellID, "bash_2");
    EXPECT_EQ(bash.command, "make &");
    EXPECT_EQ(bash.summary, "make &");
    EXPECT_EQ(bash.startedAt, now);

    const ToolCallItem& output = *items[2].toolCall();
    EXPECT_EQ(output.status, ToolCallItem::Status::failed); // no result stored
    EXPECT_EQ(output.output, std::nullopt);
    // A BashOutput call takes its shell id from the bash_id of its input.
    EXPECT_EQ(output.shellID, "bash_2");

    const ToolCallItem& edit = *items[3].toolCall();
    // An error result marks the call failed but keeps its output. The edit's diff counts one line
    // removed and one added.
    EXPECT_EQ(edit.status, ToolCallItem::Status::failed);
    EXPECT_EQ(edit.output, "no match");
    ASSERT_TRUE(edit.change);
    EXPECT_EQ(LineDiff::counts(std::get<FileChange::Edit>(edit.change->value).diff), (LineDiff::Counts { 1, 1 }));

    EXPECT_EQ(items[4].toolCall()->id, "t4");
    // The card comes right after the call that started it and holds the job found in the result.
    const auto* card = std::get_if<MediaCardItem>(&items[5].value);
    ASSERT_TRUE(card);
    EXPECT_EQ(*card, MediaCardItem::make("t4", "mcp__higgs__generate_image", { MediaJob { jobID } }, false));
    EXPECT_EQ(items[6].toolCall()->id, "t5"); // an error result starts no card
}

TEST(TranscriptBuilder, RebuildsKeepCallIdsAndRenewTheOthers)
{
    std::vector<Message> messages = { user({ TextBlock { "oi" } }),
        assistant({ TextBlock { "olá" }, ToolUseBlock { "t1", "Read", JSONValue::object({ { "file_path", "a" } }) } }) };
    // Without a given id source or clock, ids differ between builds, except that a tool call keeps
    // its own id, which is the third item.
    std::vector<TranscriptItem> first = TranscriptBuilder::items(messages);
    std::vector<TranscriptItem> second = TranscriptBuilder::items(messages);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[0].id(), second[0].id());
    EXPECT_NE(first[1].id(), second[1].id());
    EXPECT_EQ(first[2].id(), second[2].id());
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

// Messages given away build the same items, also when two calls share an id
// and so one result.
TEST(TranscriptBuilder, GivenAwayMessagesBuildTheSameItems)
{
    // The shell id line is followed by 5000 more characters, so the output is far from a short
    // string.
    const std::string started = "Started background command bash_7\n" + std::string(5000, 'o');
    std::vector<Message> messages = {
        user({ TextBlock { "run it" } }),
        assistant({ ToolUseBlock { "t1", "Bash", JSONValue::object({ { "command", "make &" } }) },
            ToolUseBlock { "t1", "Bash", JSONValue::object({ { "command", "again" } }) },
            ToolUseBlock { "t2", "mcp__higgs__generate_video", JSONValue::object({}) } }),
        user({ ToolResultBlock { "t1", started, false },
            ToolResultBlock { "t2", "Submitted 1 job\n- " + jobID + "\n", false } }),
    };
    std::vector<TranscriptItem> copied = TranscriptBuilder::items(messages, testing::countingUUIDs(), now);
    // Each build gets its own counting source, so the ids line up and only the way the messages
    // are passed differs.
    std::vector<TranscriptItem> moved = TranscriptBuilder::items(std::vector<Message>(messages), testing::countingUUIDs(), now);
    EXPECT_EQ(moved, copied);
    ASSERT_EQ(moved.size(), 5u);
    // Both calls with id t1 get the one result and the shell id read from it.
    EXPECT_EQ(moved[1].toolCall()->output, started);
    EXPECT_EQ(moved[2].toolCall()->output, started);
    EXPECT_EQ(moved[2].toolCall()->shellID, "bash_7");
    // The "Submitted" list form of the result still starts a card after the t2 call.
    EXPECT_TRUE(std::holds_alternative<MediaCardItem>(moved[4].value));
}

} // namespace
} // namespace zephra
