/*
 * Turns session state into the QVariant maps and lists QML reads, and turns the answer cards' map
 * back into answers. Each function takes one optional or vector: an absent optional becomes an
 * empty QVariant, and each element becomes a map with fixed keys. Background jobs and scheduled
 * tasks pass through their row types, which work out the display text first. Local helpers turn
 * enum values into fixed strings and wrap optional text.
 */
#include "ZephraAppKit/Session/SessionViewValues.h"

#include "ZephraAppKit/Session/BackgroundJobRow.h"
#include "ZephraAppKit/Session/ScheduledTaskRow.h"

namespace zephra::SessionViewValues {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent value becomes an empty QVariant, which is the null that QML sees.
QVariant optionalText(const std::optional<std::string>& value)
{
    return value ? QVariant(text(*value)) : QVariant();
}

// A value outside the listed enumerators falls back to "choice".
const char* kindText(UserQuestion::Kind kind)
{
    switch (kind) {
    case UserQuestion::Kind::choice:
        return "choice";
    case UserQuestion::Kind::text:
        return "text";
    case UserQuestion::Kind::longText:
        return "longText";
    }
    return "choice";
}

// A value outside the listed enumerators falls back to "pending".
const char* todoStatusText(TodoStatus status)
{
    switch (status) {
    case TodoStatus::pending:
        return "pending";
    case TodoStatus::inProgress:
        return "inProgress";
    case TodoStatus::completed:
        return "completed";
    }
    return "pending";
}

} // namespace

QVariant approval(const std::optional<ApprovalRequest>& request)
{
    if (!request)
        return {};
    QVariantMap map;
    // The id is sent in its upper-case text form.
    map["id"] = text(request->id.upperText());
    map["tool"] = text(request->tool);
    map["detail"] = optionalText(request->detail);
    map["displayDetail"] = optionalText(request->displayDetail());
    map["reason"] = text(request->reason);
    map["unsandboxed"] = request->unsandboxed;
    map["sessionRule"] = optionalText(request->sessionRule);
    return map;
}

QVariant question(const std::optional<QuestionRequest>& request)
{
    if (!request)
        return {};
    QVariantList questions;
    for (const auto& entry : request->questions) {
        QVariantList options;
        // Options keep the request's order, so a card lists them as the engine gave them.
        for (const auto& option : entry.options)
            options.append(QVariantMap { { "label", text(option.label) }, { "description", text(option.description) } });
        questions.append(QVariantMap {
            { "question", text(entry.question) },
            { "header", text(entry.header) },
            { "options", options },
            { "multiSelect", entry.multiSelect },
            { "kind", kindText(entry.kind) },
            { "placeholder", text(entry.placeholder) },
            { "required", entry.required },
            { "form", entry.form },
        });
    }
    return QVariantMap { { "id", text(request->id.upperText()) }, { "questions", questions } };
}

UserAnswers answers(const QuestionRequest& request, const QVariantMap& byText)
{
    UserAnswers result;
    // Answers are keyed by question index, not by text. For example, with questions "Nome?" and
    // "Cor?" and the map {"Cor?": "azul", "x": "y"}, the result is {1: "azul"}; question 0 gets no
    // entry and "x" is ignored.
    for (std::size_t index = 0; index < request.questions.size(); ++index) {
        auto found = byText.constFind(text(request.questions[index].question));
        if (found != byText.constEnd())
            result[index] = found->toString().toStdString();
    }
    return result;
}

QVariantList todos(const std::vector<TodoItem>& items)
{
    QVariantList list;
    for (const auto& item : items) {
        list.append(QVariantMap { { "content", text(item.content) }, { "status", todoStatusText(item.status) },
            { "activeForm", text(item.activeForm) } });
    }
    return list;
}

QVariantList backgroundJobs(const std::vector<BackgroundJobs::Info>& jobs)
{
    QVariantList list;
    for (const auto& job : jobs) {
        // The row works out the status text and the stop and failure flags from the job's info.
        BackgroundJobRow row(job);
        list.append(QVariantMap { { "id", text(row.id) }, { "title", text(row.title) }, { "command", text(row.command) },
            { "statusText", text(row.statusText) }, { "canStop", row.canStop }, { "isFailure", row.isFailure } });
    }
    return list;
}

QVariantList scheduledTasks(const std::vector<Scheduler::Task>& tasks, Date now, const Calendar& calendar)
{
    QVariantList list;
    for (const auto& task : tasks) {
        // The row gets now and the calendar so it can word the schedule and the next run relative
        // to the present.
        ScheduledTaskRow row(task, now, calendar);
        list.append(QVariantMap { { "id", text(row.id) }, { "title", text(row.title) },
            { "scheduleText", text(row.scheduleText) }, { "nextText", text(row.nextText) } });
    }
    return list;
}

QVariant activity(const std::optional<ActivityStatus>& status)
{
    if (!status)
        return {};
    return QVariantMap { { "label", text(status->label) }, { "detail", optionalText(status->detail) },
        { "startedAt", status->startedAt.secondsSinceReferenceDate() }, { "command", optionalText(status->command) } };
}

QVariant worktree(const std::optional<WorktreeInfo>& info)
{
    if (!info)
        return {};
    // Paths are sent as their native string form.
    return QVariantMap { { "name", text(info->name) }, { "branch", text(info->branch) },
        { "path", text(info->path.string()) }, { "root", text(info->root.string()) } };
}

} // namespace zephra::SessionViewValues
