/*
 * Builds the attention part of a conversation's snapshot from whichever request is pending, and
 * copies the running flag as given; SessionAlertWatch::observe later compares these snapshots call
 * by call.
 */
#include "ZephraAppKit/Background/SessionAlertState.h"

namespace zephra {

SessionAlertState SessionAlertState::read(const std::optional<ApprovalRequest>& pendingApproval,
    const std::optional<QuestionRequest>& pendingQuestion, bool isRunning)
{
    SessionAlertState state;
    state.running = isRunning;
    if (pendingApproval) {
        // The id is stored in upper case, as SessionAttention documents; an approval without a
        // detail quotes its reason instead.
        state.attention = SessionAttention {pendingApproval->id.upperText(),
            SessionAttention::Approval {pendingApproval->tool, pendingApproval->detail.value_or(pendingApproval->reason)}};
    } else if (pendingQuestion) {
        // An empty question list has no front(), so the shared fallback text stands in for it.
        std::string text = pendingQuestion->questions.empty() ? questionFallbackText
                                                              : pendingQuestion->questions.front().question;
        state.attention = SessionAttention {pendingQuestion->id.upperText(), SessionAttention::Question {std::move(text)}};
    }
    return state;
}

} // namespace zephra
