/*
 * Checks how SessionAlertState::read condenses a pending approval, a pending question and a
 * running flag into one snapshot. It also checks that SessionAlertState::of accepts any type
 * offering pendingApproval, pendingQuestion and isRunning. As the expected ids show, attention ids
 * come out as uppercase UUID text.
 */
#include "ZephraAppKit/Background/SessionAlertState.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Dereferences the parse result unchecked, so every text passed here must parse as a UUID.
UUID fixedId(const char* text) { return *UUID::parse(text); }

ApprovalRequest approval(std::optional<std::string> detail)
{
    ApprovalRequest request;
    request.id = fixedId("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    request.tool = "Bash";
    request.detail = std::move(detail);
    request.reason = "Executar um comando";
    return request;
}

QuestionRequest question(std::vector<std::string> texts)
{
    QuestionRequest request;
    request.id = fixedId("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    for (auto& text : texts)
        request.questions.push_back(UserQuestion {.question = text});
    return request;
}

// An approval outranks a question, and its summary is the detail, or the reason when no detail is
// set. A question shows its first text, or a fixed sentence when the list is empty. Each case runs
// with running both false and true; the flag passes through unchanged and does not affect
// attention.
TEST(SessionAlertState, ReadsTheAttentionOfASession)
{
    struct Case {
        const char* name;
        std::optional<ApprovalRequest> approval;
        std::optional<QuestionRequest> question;
        std::optional<SessionAttention> expected;
    };
    const std::string approvalId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string questionId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const Case cases[] = {
        {"nothing pending", std::nullopt, std::nullopt, std::nullopt},
        {"approval with detail", approval("rm -rf build"), std::nullopt,
            SessionAttention {approvalId, SessionAttention::Approval {"Bash", "rm -rf build"}}},
        {"approval without detail quotes the reason", approval(std::nullopt), std::nullopt,
            SessionAttention {approvalId, SessionAttention::Approval {"Bash", "Executar um comando"}}},
        {"approval hides a question", approval("ls"), question({"Qual?"}),
            SessionAttention {approvalId, SessionAttention::Approval {"Bash", "ls"}}},
        {"first of several questions", std::nullopt, question({"Primeira?", "Segunda?"}),
            SessionAttention {questionId, SessionAttention::Question {"Primeira?"}}},
        {"empty question list", std::nullopt, question({}),
            SessionAttention {questionId, SessionAttention::Question {"O agente tem uma pergunta."}}},
    };
    for (const auto& c : cases) {
        for (bool running : {false, true}) {
            auto state = SessionAlertState::read(c.approval, c.question, running);
            EXPECT_EQ(state.attention, c.expected) << c.name;
            EXPECT_EQ(state.running, running) << c.name;
        }
    }
}

// Minimal session with the three members; pendingApproval returns a reference and pendingQuestion
// a value, so of() has to accept both.
struct FakeSession {
    std::optional<ApprovalRequest> approvalValue;
    bool runningValue = false;
    const std::optional<ApprovalRequest>& pendingApproval() const { return approvalValue; }
    std::optional<QuestionRequest> pendingQuestion() const { return std::nullopt; }
    bool isRunning() const { return runningValue; }
};

TEST(SessionAlertState, ReadsAnySessionOfferingTheThreeMembers)
{
    FakeSession session {approval("ls"), true};
    auto state = SessionAlertState::of(session);
    ASSERT_TRUE(state.attention);
    EXPECT_EQ(state.attention->id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_TRUE(state.running);
}

} // namespace
} // namespace zephra
