#pragma once

#include "ZephraAppKit/Sidebar/SidebarRow.h"

#include <QAbstractListModel>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephra {

// The session sidebar's flat list as a list model. `apply` turns a new list
// into row-level removals, moves, inserts and changes matched by key, so a
// refresh keeps every delegate whose row survives (and with it the view's
// scroll position and any state a delegate holds).
class SidebarListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        GroupRole,
        TitleRole,
        IconRole,
        SessionIDRole,
        SectionIDRole,
        ProjectRole,
        ModifiedRole,
        BranchRole,
        CountRole,
        CollapsedRole,
        HighlightedRole,
        IsWorkspaceRole,
        IsCurrentRole,
        RunningRole,
        PinnedRole,
        UnreadRole,
        DetachedRole,
        ArchivedRole,
        ShowingRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // A copy of the rows in order.
    std::vector<SidebarRow> rows() const;
    const SidebarRow& at(std::size_t index) const { return *m_rows[index]; }
    int count() const { return static_cast<int>(m_rows.size()); }
    void apply(std::vector<SidebarRow> rows);
    // The same with rows that may be the very rows of the last list (see
    // SidebarRowCache): those are compared by pointer.
    void apply(std::vector<SidebarRows::Shared> rows);
    // The row index of a key, or -1.
    Q_INVOKABLE int indexOf(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    // New keys and their positions in the new list.
    using Places = std::unordered_map<std::string_view, std::size_t>;
    std::vector<bool> removeAbsent(const Places& places, std::size_t size);
    void placeInOrder(std::vector<SidebarRows::Shared>& rows, const std::vector<bool>& present);

    // Rows are held by pointer: a run inserted or removed in the middle of
    // thousands of rows then moves pointers, not whole rows, and a row the
    // next list shares needs no comparing.
    std::vector<SidebarRows::Shared> m_rows;
};

} // namespace zephra
