/*
 * Checks that SidebarListModel::apply turns a new list into row-level inserts, removes, moves and
 * data changes, and never a reset. A Mirror rebuilds the list from those signals alone and must
 * match the target after each apply. Fixed cases count the signals for known transitions. Another
 * test covers a single changed row, an equal list and repeated keys. A seeded random run checks
 * 300 lists in a row, and QAbstractItemModelTester checks the model's consistency along the way.
 */
#include "ZephraAppKit/Sidebar/SidebarListModel.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <random>

using namespace zephra;

namespace {

// With no title given, the title is the key itself, so titles differ exactly where keys do.
SidebarRow row(const std::string& key, const std::string& title = "")
{
    SidebarRow made;
    made.key = key;
    made.title = title.empty() ? key : title;
    return made;
}

// Each character is one row key, so "abc" makes the rows a, b and c.
std::vector<SidebarRow> rows(const std::string& keys)
{
    std::vector<SidebarRow> result;
    for (char key : keys)
        result.push_back(row(std::string(1, key)));
    return result;
}

// A copy of the list kept only from the model's row-level signals, as a view
// keeps its delegates: if it matches after every apply, no change was lost
// and none needed a reset.
struct Mirror {
    // keys and titles are the mirrored list. inserted and removed count rows, while moved, changed
    // and resets count signals.
    std::vector<std::string> keys;
    std::vector<std::string> titles;
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    int changed = 0;

    explicit Mirror(SidebarListModel& model)
    {
        auto read = [&model](int index, int role) {
            return model.data(model.index(index), role).toString().toStdString();
        };
        // Reads the new rows back from the model once they have been inserted, at the same
        // positions the signal reports.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this, read](const QModelIndex&, int first, int last) {
            for (int index = first; index <= last; ++index) {
                keys.insert(keys.begin() + index, read(index, SidebarListModel::KeyRole));
                titles.insert(titles.begin() + index, read(index, SidebarListModel::TitleRole));
            }
            inserted += last - first + 1;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            keys.erase(keys.begin() + first, keys.begin() + last + 1);
            titles.erase(titles.begin() + first, titles.begin() + last + 1);
            removed += last - first + 1;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
            [this](const QModelIndex&, int first, int, const QModelIndex&, int destination) {
                auto key = keys[static_cast<std::size_t>(first)];
                auto title = titles[static_cast<std::size_t>(first)];
                keys.erase(keys.begin() + first);
                titles.erase(titles.begin() + first);
                int at = destination > first ? destination - 1 : destination;
                keys.insert(keys.begin() + at, key);
                titles.insert(titles.begin() + at, title);
                ++moved;
            });
        // Rereads the titles of the whole range. Keys stay as they are, since a key change must
        // come as a remove and an insert.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this, read](const QModelIndex& top, const QModelIndex& bottom) {
            for (int index = top.row(); index <= bottom.row(); ++index)
                titles[static_cast<std::size_t>(index)] = read(index, SidebarListModel::TitleRole);
            ++changed;
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }

    // Besides the keys and titles, this also requires that no reset happened since the mirror was
    // made.
    void expectEqual(const std::vector<SidebarRow>& target) const
    {
        std::vector<std::string> wantedKeys;
        std::vector<std::string> wantedTitles;
        for (const auto& row : target) {
            wantedKeys.push_back(row.key);
            wantedTitles.push_back(row.title);
        }
        EXPECT_EQ(keys, wantedKeys);
        EXPECT_EQ(titles, wantedTitles);
        EXPECT_EQ(resets, 0);
    }
};

} // namespace

TEST(SidebarListModel, TransitionsAreRowLevel)
{
    struct Case {
        std::string from;
        std::string to;
        int inserted, removed, moved;
    };
    std::vector<Case> cases {
        { "", "abc", 3, 0, 0 },
        { "abc", "", 0, 3, 0 },
        { "abcdef", "ace", 0, 3, 0 },
        { "ace", "abcdef", 3, 0, 0 },
        { "abcd", "dabc", 0, 0, 1 },
        { "abcd", "bxyd", 2, 2, 0 },
        { "abcd", "dcba", 0, 0, 3 },
    };
    for (const auto& test : cases) {
        SidebarListModel model;
        model.apply(rows(test.from));
        // Attached after the first apply, so it checks only the transition under test. Fatal mode
        // stops at the first inconsistency.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The mirror connects after the first apply, so it is seeded below with the starting list
        // instead of replaying its inserts.
        Mirror mirror(model);
        mirror.keys.clear();
        for (const auto& made : rows(test.from)) {
            mirror.keys.push_back(made.key);
            mirror.titles.push_back(made.title);
        }
        model.apply(rows(test.to));
        SCOPED_TRACE(test.from + " → " + test.to);
        mirror.expectEqual(rows(test.to));
        EXPECT_EQ(mirror.inserted, test.inserted);
        EXPECT_EQ(mirror.removed, test.removed);
        EXPECT_EQ(mirror.moved, test.moved);
    }
}

TEST(SidebarListModel, OneChangedRowIsOneChangeAndRepeatedKeysAreDropped)
{
    SidebarListModel model;
    model.apply(rows("abc"));
    Mirror mirror(model);
    mirror.keys = { "a", "b", "c" };
    mirror.titles = { "a", "b", "c" };
    // Row b changes title and pinned state together, which must give exactly one dataChanged and
    // no structural signal.
    auto next = rows("abc");
    next[1].title = "B";
    next[1].pinned = true;
    model.apply(next);
    mirror.expectEqual(next);
    EXPECT_EQ(mirror.changed, 1);
    EXPECT_EQ(mirror.inserted + mirror.removed + mirror.moved, 0);

    model.apply(next);
    EXPECT_EQ(mirror.changed, 1) << "an equal list changes nothing";

    // The second "a" is dropped and the first is kept, so c stays at row 2 of three rows.
    auto repeated = rows("abca");
    model.apply(repeated);
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(model.indexOf("c"), 2);
}

TEST(SidebarListModel, RandomListsKeepTheMirrorExact)
{
    // A fixed seed makes every run see the same lists, so a failure can be repeated.
    std::mt19937 random(20261217);
    SidebarListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Mirror mirror(model);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> pool;
        for (int key = 0; key < 40; ++key)
            pool.push_back("k" + std::to_string(key));
        std::shuffle(pool.begin(), pool.end(), random);
        // Keeps 0 to 40 of the 40 shuffled keys, so empty lists, full lists and every order occur.
        pool.resize(random() % 41);
        std::vector<SidebarRow> next;
        for (const auto& key : pool)
            next.push_back(row(key, key + "-" + std::to_string(random() % 3)));
        model.apply(next);
        mirror.expectEqual(next);
        // Stops after the first failing round, so one fault does not repeat in up to 300 reports.
        if (::testing::Test::HasFailure())
            break;
    }
}
