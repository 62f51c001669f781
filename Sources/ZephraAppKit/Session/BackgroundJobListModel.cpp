/*
 * Holds the background jobs as keyed rows for the views, plus the header summary. setJobs turns
 * each job into a row, hands the list to the keyed model to apply the change by id, and signals
 * the summary only when it changes.
 */
#include "ZephraAppKit/Session/BackgroundJobListModel.h"

#include "ZephraAppKit/Support/ObservedValue.h"

namespace zephra {

namespace {

QVariant textRole(const std::string& value) { return QString::fromStdString(value); }

} // namespace

// Rows are keyed by job id, so a job that stays listed keeps its row. The role names are what the
// views bind to.
BackgroundJobListModel::BackgroundJobListModel(QObject* parent)
    : QObject(parent)
    , m_rows(std::make_unique<KeyedListModel<BackgroundJobRow>>(
          [](const BackgroundJobRow& row) { return row.id; },
          std::vector<KeyedListModel<BackgroundJobRow>::Role> {
              { "jobID", [](const BackgroundJobRow& row) { return textRole(row.id); } },
              { "title", [](const BackgroundJobRow& row) { return textRole(row.title); } },
              { "command", [](const BackgroundJobRow& row) { return textRole(row.command); } },
              { "statusText", [](const BackgroundJobRow& row) { return textRole(row.statusText); } },
              { "canStop", [](const BackgroundJobRow& row) { return QVariant(row.canStop); } },
              { "isFailure", [](const BackgroundJobRow& row) { return QVariant(row.isFailure); } },
          }))
{
}

BackgroundJobListModel::~BackgroundJobListModel() = default;

void BackgroundJobListModel::setJobs(const std::vector<BackgroundJobs::Info>& jobs)
{
    std::vector<BackgroundJobRow> rows(jobs.begin(), jobs.end());
    m_rows->replace(rows);
    auto summary = BackgroundJobRow::summary(jobs);
    // summaryChanged fires only when assignChanged reports that the value changed.
    if (assignChanged(m_summary, std::move(summary)))
        emit summaryChanged();
}

QVariant BackgroundJobListModel::summaryValue() const
{
    // A null QVariant when there is no summary, which happens when the list is empty.
    return m_summary ? QVariant(QString::fromStdString(*m_summary)) : QVariant();
}

} // namespace zephra
