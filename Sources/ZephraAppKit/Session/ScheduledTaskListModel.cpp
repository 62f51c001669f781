/*
 * Feeds the views' scheduled-task list. `setTasks` turns each engine task into a
 * `ScheduledTaskRow` against a single clock reading. It hands the whole list to a keyed list model
 * that matches rows by task id, then recomputes the count text. `summaryChanged` is emitted only
 * when `assignChanged` reports a different value.
 */
#include "ZephraAppKit/Session/ScheduledTaskListModel.h"

#include "ZephraAppKit/Support/ObservedValue.h"

namespace zephra {

namespace {

QVariant textRole(const std::string& value) { return QString::fromStdString(value); }

} // namespace

ScheduledTaskListModel::ScheduledTaskListModel(Calendar calendar, Clock now, QObject* parent)
    : QObject(parent)
    , m_calendar(std::move(calendar))
    , m_now(std::move(now))
    , m_rows(std::make_unique<KeyedListModel<ScheduledTaskRow>>(
          [](const ScheduledTaskRow& row) { return row.id; },
          std::vector<KeyedListModel<ScheduledTaskRow>::Role> {
              { "taskID", [](const ScheduledTaskRow& row) { return textRole(row.id); } },
              { "title", [](const ScheduledTaskRow& row) { return textRole(row.title); } },
              { "scheduleText", [](const ScheduledTaskRow& row) { return textRole(row.scheduleText); } },
              { "nextText", [](const ScheduledTaskRow& row) { return textRole(row.nextText); } },
          }))
{
}

ScheduledTaskListModel::~ScheduledTaskListModel() = default;

void ScheduledTaskListModel::setTasks(const std::vector<Scheduler::Task>& tasks)
{
    // A single reading of now for all rows, so every row's relative day words refer to the same
    // day.
    auto now = m_now();
    std::vector<ScheduledTaskRow> rows;
    rows.reserve(tasks.size());
    for (const auto& task : tasks)
        rows.emplace_back(task, now, m_calendar);
    m_rows->replace(rows);
    auto summary = ScheduledTaskRow::summary(tasks);
    if (assignChanged(m_summary, std::move(summary)))
        emit summaryChanged();
}

QVariant ScheduledTaskListModel::summaryValue() const
{
    // No tasks gives an invalid QVariant, so the views see no count text.
    return m_summary ? QVariant(QString::fromStdString(*m_summary)) : QVariant();
}

} // namespace zephra
