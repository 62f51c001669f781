/*
 * Subscribes to the rows model's signals and turns each one into row ids or flags in `m_changes`,
 * which `take` hands over and clears. `note` resolves row ranges to ids while the rows still
 * exist, including just before a removal. After a reset, no ids are collected until the next
 * `take`.
 */
#include "ZephraAppKit/Sync/TranscriptRowJournal.h"

#include "ZephraAppKit/Session/TranscriptRows.h"

#include <algorithm>
#include <utility>

namespace zephra {

TranscriptRowJournal::TranscriptRowJournal(TranscriptRows* rows)
    : m_rows(rows)
{
    m_connections.push_back(QObject::connect(rows, &QAbstractItemModel::dataChanged,
        [this](const QModelIndex& first, const QModelIndex& last) { note(first.row(), last.row()); }));
    m_connections.push_back(QObject::connect(rows, &TranscriptRows::liveRowGrew, [this](int row) { note(row, row); }));
    m_connections.push_back(QObject::connect(rows, &QAbstractItemModel::rowsInserted,
        [this](const QModelIndex&, int first, int last) { note(first, last); }));
    // Told before the rows go, while their ids can still be read.
    m_connections.push_back(QObject::connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved,
        [this](const QModelIndex&, int first, int last) {
            note(first, last);
            // Removal shifts the rows after it, so it also sets `reordered`.
            m_changes.reordered = true;
        }));
    m_connections.push_back(QObject::connect(rows, &QAbstractItemModel::rowsMoved,
        [this](const QModelIndex&, int, int, const QModelIndex&, int) { m_changes.reordered = true; }));
    // A layout change keeps the ids already collected but sets `reset`, after which `note` records
    // nothing more.
    m_connections.push_back(QObject::connect(rows, &QAbstractItemModel::layoutChanged, [this] { m_changes.reset = true; }));
    m_connections.push_back(QObject::connect(rows, &QAbstractItemModel::modelReset, [this] {
        m_changes.ids.clear();
        m_changes.reset = true;
    }));
}

TranscriptRowJournal::~TranscriptRowJournal()
{
    for (const auto& connection : m_connections)
        QObject::disconnect(connection);
}

MirroredSession::RowChanges TranscriptRowJournal::take()
{
    // Returns everything gathered since the last call and leaves an empty set behind.
    return std::exchange(m_changes, {});
}

void TranscriptRowJournal::note(int first, int last)
{
    if (m_changes.reset)
        return; // every row is new to the reader anyway
    const auto& items = m_rows->items();
    // Clamps the range to existing rows, so a negative first or a last past the end reads no row.
    for (int row = std::max(first, 0); row <= last && static_cast<std::size_t>(row) < items.size(); ++row) {
        // Only an id equal to the last one recorded is skipped, so an id can appear again after
        // others.
        auto id = items[static_cast<std::size_t>(row)].id();
        // A streamed row is told once per delta: keep it once.
        if (m_changes.ids.empty() || m_changes.ids.back() != id)
            m_changes.ids.push_back(std::move(id));
    }
}

} // namespace zephra
