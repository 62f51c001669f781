#pragma once

#include "ZephraAppKit/Inspector/KeyedListModel.h"
#include "ZephraAppKit/Session/BackgroundJobRow.h"

#include <QAbstractListModel>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The session's background commands as the views show them: one row per
// job, keyed by its id, and the header's text (null when there is none).
class BackgroundJobListModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel* rows READ rowList CONSTANT)
    Q_PROPERTY(QVariant summary READ summaryValue NOTIFY summaryChanged)

public:
    explicit BackgroundJobListModel(QObject* parent = nullptr);
    ~BackgroundJobListModel() override;

    // The jobs as the engine lists them; rows change one by one.
    void setJobs(const std::vector<BackgroundJobs::Info>& jobs);

    const std::vector<BackgroundJobRow>& rows() const { return m_rows->rows(); }
    const std::optional<std::string>& summary() const { return m_summary; }
    QAbstractListModel* rowList() const { return m_rows.get(); }
    QVariant summaryValue() const;

signals:
    void summaryChanged();

private:
    std::unique_ptr<KeyedListModel<BackgroundJobRow>> m_rows;
    std::optional<std::string> m_summary;
};

} // namespace zephra
