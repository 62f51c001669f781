#pragma once

#include "ZephraAppKit/Session/ApprovalRequest.h"
#include "ZephraCodeKit/Tooling/UserQuestion.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

struct PermissionDecision;
struct ToolCall;

// Where the engine's threads wait for the user: tool approvals in arrival
// order and at most one question. `request` and `ask` block the calling
// engine thread until the GUI answers, the call's token fires or everything is
// cancelled; any thread may answer. The views hear of the current head on the
// GUI thread, through `onChange` and `onQuestion`, each call carrying the state
// found when it runs.
//
// No lock is held while a caller is resumed or a callback runs. Destroying the
// broker refuses every waiting approval and dismisses the question, so no
// engine thread is left waiting on a broker that is gone.
class ApprovalBroker : public std::enable_shared_from_this<ApprovalBroker> {
public:
    using ApprovalHandler = std::function<void(const std::optional<ApprovalRequest>&)>;
    using QuestionHandler = std::function<void(const std::optional<QuestionRequest>&)>;
    // Runs a call on the GUI thread later; the default posts to the
    // application object.
    using Poster = std::function<void(std::function<void()>)>;

    static std::shared_ptr<ApprovalBroker> make(Poster poster = {});
    ~ApprovalBroker();
    ApprovalBroker(const ApprovalBroker&) = delete;
    ApprovalBroker& operator=(const ApprovalBroker&) = delete;

    // Blocks until answered; false when refused, cancelled or stopped.
    bool request(const ToolCall& call, const PermissionDecision& decision, std::stop_token token = {});
    // The same with the text shown as the detail given apart from the call
    // (the rule is still the call's).
    bool request(const ToolCall& call, const PermissionDecision& decision, std::optional<std::string> shownDetail,
        std::stop_token token);
    // Blocks until answered; none when dismissed, replaced or stopped.
    std::optional<UserAnswers> ask(const std::vector<UserQuestion>& questions, std::stop_token token = {});

    void resolve(const UUID& id, bool allow);
    void answerQuestion(std::optional<UserAnswers> answers);
    // Refuses every waiting approval (oldest first) and dismisses the question.
    void cancelAll();

    // The same two waits for the engine's threads. They hold the queue, not
    // the broker: once the broker is gone they refuse (or dismiss) at once.
    using Requester = std::function<bool(const ToolCall&, const PermissionDecision&,
        const std::optional<std::string>& shownDetail, std::stop_token)>;
    Requester requester() const;
    AskUserFunction asker() const;

    // Set on the GUI thread before the first request arrives.
    void setOnChange(ApprovalHandler handler);
    void setOnQuestion(QuestionHandler handler);

    std::optional<ApprovalRequest> head() const;
    std::optional<QuestionRequest> pendingQuestion() const;
    std::vector<ApprovalRequest> waiting() const;

private:
    struct State;
    explicit ApprovalBroker(Poster poster);
    void deliverHead();
    void deliverQuestion();

    std::shared_ptr<State> m_state;
    ApprovalHandler m_onChange;
    QuestionHandler m_onQuestion;
};

} // namespace zephra
