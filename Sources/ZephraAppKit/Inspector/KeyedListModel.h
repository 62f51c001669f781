#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zephra {

// A list for the views whose rows are values with a stable key. `replace`
// turns a new list into row-level removals, moves, inserts and changes, so a
// view keeps its delegates for rows that stay.
template<typename Row>
class KeyedListModel : public QAbstractListModel {
public:
    using Key = std::function<std::string(const Row&)>;
    using Role = std::pair<QByteArray, std::function<QVariant(const Row&)>>;

    KeyedListModel(Key key, std::vector<Role> roles, QObject* parent = nullptr)
        : QAbstractListModel(parent)
        , m_key(std::move(key))
        , m_roles(std::move(roles))
    {
    }

    const std::vector<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto row = static_cast<std::size_t>(index.row());
        auto slot = static_cast<std::size_t>(role - Qt::UserRole);
        if (!index.isValid() || row >= m_rows.size() || role < Qt::UserRole || slot >= m_roles.size())
            return {};
        return m_roles[slot].second(m_rows[row]);
    }

    QHash<int, QByteArray> roleNames() const override
    {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < m_roles.size(); ++i)
            names.insert(Qt::UserRole + static_cast<int>(i), m_roles[i].first);
        return names;
    }

    void replace(const std::vector<Row>& next) { replaceFrom(0, next); }

    // As `replace` with the first `kept` rows taken as they are: `rest`
    // becomes the rows after them. For a caller that knows where its list
    // can have changed, so a long list that grows at its end is not
    // compared whole. No key of `rest` may be one of the kept rows'.
    void replaceFrom(std::size_t kept, const std::vector<Row>& rest)
    {
        kept = std::min(kept, m_rows.size());
        std::unordered_set<std::string> keys;
        for (const auto& row : rest)
            keys.insert(m_key(row));
        for (auto i = m_rows.size(); i-- > kept;) {
            if (keys.count(m_key(m_rows[i])))
                continue;
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
            m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
        }
        for (std::size_t j = 0; j < rest.size(); ++j) {
            std::size_t i = kept + j;
            auto key = m_key(rest[j]);
            if (i < m_rows.size() && m_key(m_rows[i]) == key) {
                update(i, rest[j]);
                continue;
            }
            std::size_t found = i + 1;
            while (found < m_rows.size() && m_key(m_rows[found]) != key)
                ++found;
            if (found < m_rows.size()) {
                beginMoveRows({}, static_cast<int>(found), static_cast<int>(found), {}, static_cast<int>(i));
                auto moved = std::move(m_rows[found]);
                m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(found));
                m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
                endMoveRows();
                update(i, rest[j]);
                continue;
            }
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
            m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(i), rest[j]);
            endInsertRows();
        }
        if (m_rows.size() > kept + rest.size()) {
            beginRemoveRows({}, static_cast<int>(kept + rest.size()), static_cast<int>(m_rows.size() - 1));
            m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(kept + rest.size()), m_rows.end());
            endRemoveRows();
        }
    }

private:
    void update(std::size_t i, const Row& value)
    {
        if (m_rows[i] == value)
            return;
        m_rows[i] = value;
        auto at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }

    Key m_key;
    std::vector<Role> m_roles;
    std::vector<Row> m_rows;
};

} // namespace zephra
