// What the session views read and call, in the types QML takes.
#include "ZephraAppKit/Session/SessionViewModel.h"

#include "ZephraAppKit/Session/SessionViewValues.h"

namespace zephra {

QVariant SessionViewModel::pendingApprovalValue() const { return SessionViewValues::approval(m_pendingApproval); }

QVariant SessionViewModel::pendingQuestionValue() const { return SessionViewValues::question(m_pendingQuestion); }

QVariantList SessionViewModel::todosValue() const { return SessionViewValues::todos(m_todos); }

QVariantList SessionViewModel::backgroundJobsValue() const
{
    return SessionViewValues::backgroundJobs(m_backgroundJobs);
}

QVariantList SessionViewModel::scheduledTasksValue() const
{
    // Uses the calendar from the options when one is set, else the current one, with the options'
    // clock giving now.
    return SessionViewValues::scheduledTasks(
        m_scheduledTasks, m_options.now(), m_options.calendar.value_or(Calendar::current()));
}

QVariant SessionViewModel::activityValue() const { return SessionViewValues::activity(m_activity); }

QVariant SessionViewModel::worktreeValue() const { return SessionViewValues::worktree(m_worktree); }

// The mode's text is converted with its explicit length, so the QString takes exactly those bytes
// as UTF-8.
QString SessionViewModel::permissionModeText() const { auto mode = toText(m_permissionMode);
    return QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())); }

void SessionViewModel::refreshActivity()
{
    // Activity exists only while a turn runs and is derived from the transcript items and the
    // turn's start time; when idle it becomes none.
    auto status = m_isRunning ? ActivityStatus::current(items(), m_turnStartedAt) : std::nullopt;
    // An equal status, none to none included, emits nothing, so the views only hear of real
    // changes.
    if (status == m_activity)
        return;
    m_activity = std::move(status);
    emit activityChanged();
}

void SessionViewModel::changeMode(const QString& mode)
{
    // Text that names no mode leaves the current mode as it is.
    if (auto value = permissionModeFromText(mode.toStdString()))
        changeMode(*value);
}

void SessionViewModel::resolveApproval(bool allow, const QString& scope)
{
    // Any other scope text, the empty string included, falls back to once.
    auto value = scope == QLatin1String("session") ? ApprovalScope::session
        : scope == QLatin1String("always")         ? ApprovalScope::always
                                                   : ApprovalScope::once;
    resolveApproval(allow, value);
}

void SessionViewModel::answerQuestion(const QVariant& answers)
{
    // Answers that arrive while no question is pending are dropped.
    if (!m_pendingQuestion)
        return;
    // An invalid or null value from QML dismisses the question: it passes an empty optional rather
    // than an empty set of answers.
    if (!answers.isValid() || answers.isNull()) {
        answerQuestion(std::optional<UserAnswers>());
        return;
    }
    // A value that is not a map converts to an empty map, which gives answers with no entries.
    answerQuestion(std::optional(SessionViewValues::answers(*m_pendingQuestion, answers.toMap())));
}

} // namespace zephra
