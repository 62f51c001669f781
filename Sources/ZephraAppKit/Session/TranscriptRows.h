#pragma once

#include "ZephraTranscriptCore/TranscriptItem.h"

#include <QAbstractListModel>
#include <QVariantMap>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephra {

// The transcript rows of a session for the views, one per item, keyed by the
// item's id (a media card inserts a row, so indexes move). The owner reports
// each change as it makes it; a view keeps its delegates for rows that stay.
class TranscriptRows final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole, kindRole, rowRole };

    explicit TranscriptRows(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<TranscriptItem>& items() const { return m_items; }
    // The row of an item id; -1 when none.
    int rowOf(const std::string& id) const;

    void append(const TranscriptItem& item);
    void insert(std::size_t index, const TranscriptItem& item);
    void replace(std::size_t index, const TranscriptItem& item);
    // A whole new list (a loaded history, a rewind).
    void reset(const std::vector<TranscriptItem>& items);

    // What a view reads of one row: "kind" and the fields of its case.
    static QVariantMap rowData(const TranscriptItem& item);

private:
    void reindexFrom(std::size_t index);

    std::vector<TranscriptItem> m_items;
    std::unordered_map<std::string, std::size_t> m_rowOfID;
};

} // namespace zephra
