#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Agent/WorkingConversation.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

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


// A loan as a session makes one: the run changes the conversation, readers
// see it as it was before the loan, a rollback returns to the last mark.
TEST(WorkingConversation, ALoanKeepsWhatReadersAndARollbackNeed)
{
    const std::vector<Message> history { Message::user("first question"),
        Message { Role::assistant, { TextBlock { "first answer" } }, std::nullopt } };
    struct Step {
        const char* name;
        // Changes the conversation; `mark` marks it as the session does after a save.
        std::function<void(WorkingConversation&, const std::function<void()>& mark)> change;
    };
    std::vector<Message> request;
    const Step steps[] = {
        { "appends", [](auto& c, auto&) {
             c.append(Message::user("prompt"));
             c.append(Message::user("more"));
         } },
        { "appends after a mark", [](auto& c, auto& mark) {
             c.append(Message::user("prompt"));
             mark();
             c.append(Message::user("reply"));
         } },
        { "a continuation added to the marked prompt", [](auto& c, auto& mark) {
             c.append(Message::user("prompt"));
             mark();
             c.appendBlockToLast(TextBlock { "continue" });
         } },
        { "a compaction", [](auto& c, auto&) {
             c.append(Message::user("prompt"));
             c.replaceAll({ Message::user("summary"), Message::user("prompt") });
         } },
        { "a continuation, then a compaction", [](auto& c, auto& mark) {
             c.append(Message::user("prompt"));
             mark();
             c.appendBlockToLast(TextBlock { "continue" });
             c.replaceAll({ Message::user("summary") });
             c.append(Message::user("after"));
         } },
        { "a saved compaction, then more", [](auto& c, auto& mark) {
             c.append(Message::user("prompt"));
             c.replaceAll({ Message::user("summary"), Message::user("prompt") });
             mark();
             c.append(Message::user("reply"));
             c.replaceAll({ Message::user("second summary") });
         } },
        { "a cut below the mark", [](auto& c, auto& mark) {
             c.append(Message::user("prompt"));
             mark();
             c.truncate(1);
         } },
        { "lent to a request", [&request](auto& c, auto& mark) {
             c.append(Message::user("prompt"));
             mark();
             c.append(Message::user("reply"));
             c.lendTo(request);
         } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        WorkingConversation conversation(history);
        std::mutex guard;
        conversation.lend(guard);
        std::vector<Message> atMark = history;
        step.change(conversation, [&] {
            conversation.mark();
            atMark = conversation.messages();
        });
        {
            std::lock_guard lock(guard);
            EXPECT_EQ(conversation.settled(), history);
            EXPECT_EQ(conversation.settledTokens(), ContextCompactor::estimatedTokens(history));
        }
        conversation.rollback();
        EXPECT_EQ(conversation.messages(), atMark);
        expectEstimateOfWhole(conversation);
        // The loan is over: readers see the conversation as it stands.
        EXPECT_EQ(conversation.settled(), atMark);
        conversation.append(Message::user("next turn"));
        expectEstimateOfWhole(conversation);
    }
}

TEST(WorkingConversation, AnEndedLoanKeepsTheRunsChanges)
{
    WorkingConversation conversation({ Message::user("question") });
    std::mutex guard;
    conversation.lend(guard);
    conversation.append(Message::user("prompt"));
    conversation.replaceAll({ Message::user("summary"), Message::user("prompt") });
    conversation.endLoan();
    EXPECT_EQ(conversation.settled(), (std::vector<Message> { Message::user("summary"), Message::user("prompt") }));
    expectEstimateOfWhole(conversation);
}

TEST(WorkingConversation, ASharedListNeverChangesAndCostsNoCopy)
{
    WorkingConversation conversation({ Message::user("a") });
    MessageList shared = conversation.share();
    EXPECT_EQ(&shared.vector(), &conversation.messages());

    conversation.append(Message::user("b"));
    EXPECT_EQ(shared, (std::vector<Message> { Message::user("a") }));
    EXPECT_EQ(conversation.size(), 2u);

    // Once no list holds them, the messages change where they are.
    shared = MessageList();
    const auto* before = &conversation.messages();
    conversation.append(Message::user("c"));
    EXPECT_EQ(&conversation.messages(), before);

    // A loan begins with messages of its own.
    shared = conversation.share();
    std::mutex guard;
    conversation.lend(guard);
    EXPECT_NE(&shared.vector(), &conversation.messages());
    conversation.append(Message::user("d"));
    conversation.endLoan();
    EXPECT_EQ(shared.size(), 3u);
    EXPECT_EQ(conversation.size(), 4u);
}

} // namespace
} // namespace zephra
