#include "ZephraAppKit/Sidebar/SidebarListModel.h"

#include <string_view>

namespace zephra {

void SidebarListModel::apply(std::vector<SidebarRow> rows)
{
    std::vector<SidebarRows::Shared> shared;
    shared.reserve(rows.size());
    for (auto& row : rows)
        shared.push_back(std::make_shared<const SidebarRow>(std::move(row)));
    apply(std::move(shared));
}

// Keys are looked up as views of the new rows' own keys, which live until
// the list is applied (in `unique`, then in the list).
void SidebarListModel::apply(std::vector<SidebarRows::Shared> rows)
{
    // One table of the new keys, made once: it drops a repeated key (keys
    // are unique by construction; a repeat would make the walk below lose
    // its place, so a later copy goes) and tells which old rows stay.
    Places places;
    places.reserve(rows.size());
    std::vector<SidebarRows::Shared> unique;
    unique.reserve(rows.size());
    for (auto& row : rows) {
        if (places.emplace(row->key, unique.size()).second)
            unique.push_back(std::move(row));
    }
    int before = count();
    auto present = removeAbsent(places, unique.size());
    placeInOrder(unique, present);
    if (count() != before)
        emit countChanged();
}

// Rows whose key is gone leave first, in runs, from the end so the indexes
// of the runs still to remove stay right. Returns, by new position, whether
// an old row holds that key.
std::vector<bool> SidebarListModel::removeAbsent(const Places& places, std::size_t size)
{
    std::vector<bool> present(size, false);
    auto stays = [&](int index) {
        auto found = places.find(m_rows[static_cast<std::size_t>(index)]->key);
        if (found == places.end())
            return false;
        present[found->second] = true;
        return true;
    };
    int index = count() - 1;
    while (index >= 0) {
        if (stays(index)) {
            --index;
            continue;
        }
        int last = index;
        while (index > 0 && !stays(index - 1))
            --index;
        beginRemoveRows({}, index, last);
        m_rows.erase(m_rows.begin() + index, m_rows.begin() + last + 1);
        endRemoveRows();
        --index;
    }
    return present;
}

// Every remaining old row is in the new list: walk the new order, keeping a
// row in place when it is already there, moving it up when it sits further
// down, and inserting runs of new rows at once.
void SidebarListModel::placeInOrder(std::vector<SidebarRows::Shared>& rows, const std::vector<bool>& present)
{
    std::size_t at = 0;
    while (at < rows.size()) {
        if (at < m_rows.size() && m_rows[at]->key == rows[at]->key) {
            if (m_rows[at] != rows[at]) {
                // An equal row is adopted too, so the next list finds it by pointer.
                bool same = *m_rows[at] == *rows[at];
                m_rows[at] = std::move(rows[at]);
                if (!same) {
                    auto changed = index(static_cast<int>(at));
                    emit dataChanged(changed, changed);
                }
            }
            ++at;
            continue;
        }
        if (present[at]) {
            std::size_t from = at + 1;
            while (m_rows[from]->key != rows[at]->key)
                ++from;
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(at));
            auto moved = std::move(m_rows[from]);
            m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(from));
            m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
            endMoveRows();
            continue; // compared (and changed) on the next turn
        }
        std::size_t end = at + 1;
        while (end < rows.size() && !present[end])
            ++end;
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(end - 1));
        m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at),
            std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(at)),
            std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
        endInsertRows();
        at = end;
    }
}

std::vector<SidebarRow> SidebarListModel::rows() const
{
    std::vector<SidebarRow> copy;
    copy.reserve(m_rows.size());
    for (const auto& row : m_rows)
        copy.push_back(*row);
    return copy;
}

int SidebarListModel::indexOf(const QString& key) const
{
    auto wanted = key.toStdString();
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        if (m_rows[index]->key == wanted)
            return static_cast<int>(index);
    }
    return -1;
}

int SidebarListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const auto& row = *m_rows[static_cast<std::size_t>(index.row())];
    auto text = [](const std::string& value) { return QVariant(QString::fromStdString(value)); };
    switch (role) {
    case KindRole:
        return text(std::string(toText(row.kind)));
    case KeyRole:
        return text(row.key);
    case GroupRole:
        return text(row.group);
    case TitleRole:
        return text(row.title);
    case IconRole:
        return text(row.icon);
    case SessionIDRole:
        return text(row.sessionID);
    case SectionIDRole:
        return text(row.sectionID);
    case ProjectRole:
        return text(row.project.string());
    case ModifiedRole:
        return row.modified.secondsSinceReferenceDate();
    case BranchRole:
        return text(row.branch.value_or(""));
    case CountRole:
        return static_cast<int>(row.count);
    case CollapsedRole:
        return row.collapsed;
    case HighlightedRole:
        return row.highlighted;
    case IsWorkspaceRole:
        return row.isWorkspace;
    case IsCurrentRole:
        return row.isCurrent;
    case RunningRole:
        return row.running;
    case PinnedRole:
        return row.pinned;
    case UnreadRole:
        return row.unread;
    case DetachedRole:
        return row.detached;
    case ArchivedRole:
        return row.archived;
    case ShowingRole:
        return row.showing;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarListModel::roleNames() const
{
    return {
        { KindRole, "kind" },
        { KeyRole, "key" },
        { GroupRole, "group" },
        { TitleRole, "title" },
        { IconRole, "icon" },
        { SessionIDRole, "sessionID" },
        { SectionIDRole, "sectionID" },
        { ProjectRole, "project" },
        { ModifiedRole, "modified" },
        { BranchRole, "branch" },
        { CountRole, "count" },
        { CollapsedRole, "collapsed" },
        { HighlightedRole, "highlighted" },
        { IsWorkspaceRole, "isWorkspace" },
        { IsCurrentRole, "isCurrent" },
        { RunningRole, "running" },
        { PinnedRole, "pinned" },
        { UnreadRole, "unread" },
        { DetachedRole, "detached" },
        { ArchivedRole, "archived" },
        { ShowingRole, "showing" },
    };
}

} // namespace zephra
