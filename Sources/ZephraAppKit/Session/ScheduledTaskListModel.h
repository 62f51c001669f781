#pragma once

#include "ZephraAppKit/Inspector/KeyedListModel.h"
#include "ZephraAppKit/Session/ScheduledTaskRow.h"

#include <QAbstractListModel>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The session header's scheduled prompts as the views show them: one row per
// task, keyed by its id, and the count text (null when there is none).
class ScheduledTaskListModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel* rows READ rowList CONSTANT)
    Q_PROPERTY(QVariant summary READ summaryValue NOTIFY summaryChanged)

public:
    ScheduledTaskListModel(Calendar calendar, Clock now, QObject* parent = nullptr);
    ~ScheduledTaskListModel() override;

    // The session's tasks as the engine lists them; rows change one by one.
    void setTasks(const std::vector<Scheduler::Task>& tasks);

    const std::vector<ScheduledTaskRow>& rows() const { return m_rows->rows(); }
    const std::optional<std::string>& summary() const { return m_summary; }
    QAbstractListModel* rowList() const { return m_rows.get(); }
    QVariant summaryValue() const;

signals:
    void summaryChanged();

private:
    Calendar m_calendar;
    Clock m_now;
    std::unique_ptr<KeyedListModel<ScheduledTaskRow>> m_rows;
    std::optional<std::string> m_summary;
};

} // namespace zephra
