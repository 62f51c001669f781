#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Agent/WorkingConversation.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// The running estimate must always equal a fresh walk of the messages, after
// every way the conversation changes.
void expectEstimateOfWhole(const WorkingConversation& conversation)
{
    EXPECT_EQ(conversation.estimatedTokens(), ContextCompactor::estimatedTokens(conversation.messages()));
}

TEST(WorkingConversation, EstimateFollowsEveryChange)
{
    WorkingConversation conversation({ Message::user("caf\xC3\xA9 and more text"),
        Message { Role::assistant,
            { TextBlock { "looking" }, ToolUseBlock { "t1", "Read", JSONValue::object({ { "path", "a.txt" } }) } },
            std::nullopt } });
    expectEstimateOfWhole(conversation);

    conversation.append(Message { Role::user, { ToolResultBlock { "t1", std::string(1000, 'x'), false } }, std::nullopt });
    expectEstimateOfWhole(conversation);

    conversation.appendBlockToLast(TextBlock { "continue" });
    expectEstimateOfWhole(conversation);

    WorkingConversation copy = conversation;
    conversation.truncate(1);
    EXPECT_EQ(conversation.size(), 1u);
    expectEstimateOfWhole(conversation);
    expectEstimateOfWhole(copy);

    copy.truncate(10); // longer than the conversation: nothing changes
    EXPECT_EQ(copy.size(), 3u);
    expectEstimateOfWhole(copy);

    conversation.truncate(0);
    EXPECT_TRUE(conversation.empty());
    EXPECT_EQ(conversation.estimatedTokens(), 0);

    conversation.replaceAll(copy.messages());
    conversation.append(Message::user("one more"));
    expectEstimateOfWhole(conversation);
}

} // namespace
} // namespace zephra
