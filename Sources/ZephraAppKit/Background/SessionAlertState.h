#pragma once

#include "ZephraAppKit/Background/SessionAlert.h"
#include "ZephraAppKit/Session/ApprovalRequest.h"

#include <optional>

namespace zephra {

// A snapshot of one conversation as far as the user's attention goes.
struct SessionAlertState {
    std::optional<SessionAttention> attention;
    bool running = false;

    // Read from a session's pending approval, pending question and running
    // flag. An approval hides a question pending at the same time, and only
    // the first of several questions is quoted.
    static SessionAlertState read(const std::optional<ApprovalRequest>& pendingApproval,
        const std::optional<QuestionRequest>& pendingQuestion, bool isRunning);

    // Any session type offering pendingApproval(), pendingQuestion() and
    // isRunning() (the session view model, the mirror's session interface).
    template <typename Session>
    static SessionAlertState of(const Session& session)
    {
        return read(session.pendingApproval(), session.pendingQuestion(), session.isRunning());
    }

    bool operator==(const SessionAlertState&) const = default;
};

// The text of a question alert whose request holds no question.
inline constexpr const char* questionFallbackText = "O agente tem uma pergunta.";

} // namespace zephra
