/*
 * Declares MirroredViewModel, the MirroredSession that wraps a SessionViewModel. It watches the
 * model through a QPointer and owns a journal of the model's row changes, so the sync mirror can
 * convert only the rows that changed.
 */
#pragma once

#include "ZephraAppKit/Sync/MirroredSession.h"

#include "ZephraAppKit/Sync/TranscriptRowJournal.h"

#include <QPointer>

#include <memory>

namespace zephra {

class SessionViewModel;

// A session view model as a mirrored session. A view model that is gone
// reads as closed and empty, and ignores every call.
class MirroredViewModel final : public MirroredSession {
public:
    explicit MirroredViewModel(SessionViewModel* model);
    ~MirroredViewModel() override;

    const std::vector<TranscriptItem>& items() const override;
    bool isRunning() const override;
    Date turnStartedAt() const override;
    std::optional<ApprovalRequest> pendingApproval() const override;
    std::optional<QuestionRequest> pendingQuestion() const override;
    std::vector<TodoItem> todos() const override;
    PermissionMode permissionMode() const override;
    std::optional<std::int64_t> syncRevision() const override;
    bool isClosed() const override;
    std::optional<RowChanges> takeRowChanges() override;
    std::optional<std::size_t> rowOf(const std::string& id) const override;

    void submit(const std::string& text) override;
    void selectModel(const std::string& id) override;
    void changeMode(PermissionMode mode) override;
    void resolveApproval(bool allow, ApprovalScope scope) override;
    void answerQuestion(const std::optional<std::map<std::string, std::string>>& answers) override;
    void stop() override;

private:
    // This pointer becomes null when the view model is destroyed. Every method checks it before
    // reaching the model.
    QPointer<SessionViewModel> m_model;
    // Made once in the constructor over the model's rows, and null when no model was given.
    std::unique_ptr<TranscriptRowJournal> m_journal;
};

} // namespace zephra
