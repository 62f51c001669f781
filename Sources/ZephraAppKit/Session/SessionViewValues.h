#pragma once

#include "ZephraAppKit/Session/ApprovalRequest.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/WorktreeInfo.h"
#include "ZephraModelKit/Support/Calendar.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraTranscriptCore/ActivityStatus.h"

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace zephra {

// What the session views read of a session's state, as the maps and lists
// QML takes: camelCase fields, times as seconds since 2001, absent values as
// null. Pure conversions, so the views' contract is tested without a view.
namespace SessionViewValues {

// {id, tool, detail, displayDetail, reason, unsandboxed, sessionRule}; null for none.
QVariant approval(const std::optional<ApprovalRequest>& request);
// {id, questions: [{question, header, options: [{label, description}],
// multiSelect, kind, placeholder, required, form}]}; null for none.
QVariant question(const std::optional<QuestionRequest>& request);
// The cards answer with a map from question text to answer text; each
// question whose text is a key gets that answer (so two questions with one
// text get the same answer). Keys that name no question are dropped.
UserAnswers answers(const QuestionRequest& request, const QVariantMap& byText);
// [{content, status: "pending"|"inProgress"|"completed", activeForm}]
QVariantList todos(const std::vector<TodoItem>& items);
// [{id, title, command, statusText, canStop, isFailure}]
QVariantList backgroundJobs(const std::vector<BackgroundJobs::Info>& jobs);
// [{id, title, scheduleText, nextText}]
QVariantList scheduledTasks(const std::vector<Scheduler::Task>& tasks, Date now, const Calendar& calendar);
// {label, detail, startedAt, command}; null for none.
QVariant activity(const std::optional<ActivityStatus>& status);
// {name, branch, path, root}; null for none.
QVariant worktree(const std::optional<WorktreeInfo>& info);

} // namespace SessionViewValues

} // namespace zephra
