/*
 * Presents a SessionViewModel as a MirroredSession through a QPointer. Once the view model is
 * destroyed, every read returns an empty or closed default and every command is dropped.
 * Row-change tracking comes from a TranscriptRowJournal built over the model's rows at
 * construction. `rowOf` asks the model's rows directly, and `answerQuestion` converts the phone's
 * text-keyed answers into the session's place-keyed ones.
 */
#include "ZephraAppKit/Sync/MirroredViewModel.h"

#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Session/TranscriptRows.h"

namespace zephra {

// A journal is made only when a model is given. Without one, `takeRowChanges` reports a reset.
MirroredViewModel::MirroredViewModel(SessionViewModel* model)
    : m_model(model)
    , m_journal(model ? std::make_unique<TranscriptRowJournal>(model->rows()) : nullptr)
{
}

MirroredViewModel::~MirroredViewModel() = default;

const std::vector<TranscriptItem>& MirroredViewModel::items() const
{
    // A static empty vector keeps the returned reference valid after the model is gone.
    static const std::vector<TranscriptItem> none;
    return m_model ? m_model->items() : none;
}

bool MirroredViewModel::isRunning() const { return m_model && m_model->isRunning(); }
Date MirroredViewModel::turnStartedAt() const { return m_model ? m_model->turnStartedAt() : Date(); }

std::optional<ApprovalRequest> MirroredViewModel::pendingApproval() const
{
    return m_model ? m_model->pendingApproval() : std::nullopt;
}

std::optional<QuestionRequest> MirroredViewModel::pendingQuestion() const
{
    return m_model ? m_model->pendingQuestion() : std::nullopt;
}

std::vector<TodoItem> MirroredViewModel::todos() const
{
    return m_model ? m_model->todos() : std::vector<TodoItem> {};
}

PermissionMode MirroredViewModel::permissionMode() const
{
    return m_model ? m_model->permissionMode() : PermissionMode::defaultMode;
}

std::optional<std::int64_t> MirroredViewModel::syncRevision() const
{
    // The model's revision serves as the sync revision. Once the model is gone it is absent, so
    // callers cannot skip a sync on an unchanged revision.
    return m_model ? std::optional(m_model->revision()) : std::nullopt;
}

bool MirroredViewModel::isClosed() const { return !m_model || m_model->isClosed(); }

std::optional<MirroredSession::RowChanges> MirroredViewModel::takeRowChanges()
{
    // With no ids, reordered and reset both set, the mirror clears its cache and sends a whole,
    // empty list.
    if (!m_model || !m_journal)
        return RowChanges { {}, true, true }; // gone: no rows
    return m_journal->take();
}

std::optional<std::size_t> MirroredViewModel::rowOf(const std::string& id) const
{
    if (!m_model)
        return std::nullopt;
    const int row = m_model->rows()->rowOf(id);
    // A negative row from the model's rows means there is no such row.
    return row < 0 ? std::nullopt : std::optional(static_cast<std::size_t>(row));
}

void MirroredViewModel::submit(const std::string& text)
{
    if (m_model)
        m_model->submit(text);
}

void MirroredViewModel::selectModel(const std::string& id)
{
    if (m_model)
        m_model->selectModel(id);
}

void MirroredViewModel::changeMode(PermissionMode mode)
{
    if (m_model)
        m_model->changeMode(mode);
}

void MirroredViewModel::resolveApproval(bool allow, ApprovalScope scope)
{
    if (m_model)
        m_model->resolveApproval(allow, scope);
}

void MirroredViewModel::answerQuestion(const std::optional<std::map<std::string, std::string>>& answers)
{
    if (!m_model)
        return;
    if (!answers) {
        m_model->answerQuestion(std::nullopt);
        return;
    }
    // The phone names each question by its text; the session by its place.
    UserAnswers byPlace;
    if (const auto& pending = m_model->pendingQuestion()) {
        for (std::size_t i = 0; i < pending->questions.size(); ++i) {
            const auto found = answers->find(pending->questions[i].question);
            if (found != answers->end())
                byPlace[i] = found->second;
        }
    }
    m_model->answerQuestion(byPlace);
}

void MirroredViewModel::stop()
{
    if (m_model)
        m_model->stop();
}

} // namespace zephra
