// The panel's model over prepared tabs: what asks before closing, what the
// menu offers, and the active tab as the views read it.
#include "ZephraAppKit/Terminal/TerminalPanelModel.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace zephra {
namespace {

// The tabs are declared before the model, so the model is destroyed first.
struct Panel {
    std::unique_ptr<TerminalTabs> tabs;
    TerminalPanelModel model;

    Panel(std::vector<std::pair<int, TerminalState>> states, std::optional<int> active, std::set<int> watched = {})
    {
        std::vector<TerminalSession*> sessions;
        for (auto& [id, state] : states)
            sessions.push_back(new TerminalSession(id, "$ ", state, true, watched.count(id) > 0, false));
        tabs = std::make_unique<TerminalTabs>(sessions, active);
        model.setTabs(tabs.get());
    }

    std::vector<int> ids() const
    {
        std::vector<int> result;
        for (const auto& chip : model.rows())
            result.push_back(chip.id);
        return result;
    }

    // Runs the event loop a few times, so queued closes take effect before the test looks.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

TEST(TerminalPanelModel, OnlyARunningCommandAsksBeforeItsTabCloses)
{
    Panel panel({ { 1, TerminalState::idle() }, { 2, TerminalState::running(7) }, { 3, TerminalState::exited(0) },
                    { 4, TerminalState::typing() } },
        1);
    // true means the model must ask first and has closed nothing. false means it closed the tab,
    // and the removal shows after events are processed.
    EXPECT_TRUE(panel.model.close(2));
    EXPECT_EQ(panel.ids(), (std::vector<int> { 1, 2, 3, 4 }));
    for (int id : { 1, 3, 4 })
        EXPECT_FALSE(panel.model.close(id));
    panel.settle();
    EXPECT_EQ(panel.ids(), (std::vector<int> { 2 }));
    // closeNow skips the question. An id that is already gone is ignored.
    panel.model.closeNow(2);
    panel.model.closeNow(99); // gone already: nothing happens
    panel.settle();
    EXPECT_EQ(panel.model.count(), 0);
    // With no tabs left, the active tab reads -1.
    EXPECT_EQ(panel.model.activeTab(), -1);
}

TEST(TerminalPanelModel, CloseAllAsksWhenOneRunsAndThenClosesEvenTheIdleOnes)
{
    Panel quiet({ { 1, TerminalState::idle() }, { 2, TerminalState::exited(std::nullopt) } }, 1);
    // With no running tab, closeAll closes without asking.
    EXPECT_FALSE(quiet.model.closeAll());
    quiet.settle();
    EXPECT_EQ(quiet.model.count(), 0);

    Panel busy({ { 1, TerminalState::idle() }, { 2, TerminalState::running(1) }, { 3, TerminalState::idle() } }, 1);
    // One running tab makes closeAll ask and leaves all three tabs in place.
    EXPECT_TRUE(busy.model.closeAll());
    EXPECT_EQ(busy.model.count(), 3);
    QSignalSpy closed(&busy.model, &TerminalPanelModel::closed);
    busy.model.closeAllNow();
    busy.settle();
    EXPECT_EQ(busy.model.count(), 0);
    // closed is emitted once for the whole set, not once for each tab.
    EXPECT_EQ(closed.count(), 1);
}

TEST(TerminalPanelModel, CloseAllFinishesTheSetItBeganWith)
{
    Panel panel({ { 1, TerminalState::idle() }, { 2, TerminalState::idle() }, { 3, TerminalState::idle() } }, 1);
    Panel other({ { 1, TerminalState::idle() } }, 1);
    panel.model.closeAllNow();
    // Switching sets in the middle of a close must not redirect it. The first set ends empty, and
    // the new set keeps its tab and is what the model shows.
    panel.model.setTabs(other.tabs.get()); // shown another set while closing
    panel.settle();
    EXPECT_TRUE(panel.tabs->tabs().empty());
    EXPECT_EQ(other.tabs->tabs().size(), 1u);
    EXPECT_EQ(panel.ids(), (std::vector<int> { 1 }));
}

TEST(TerminalPanelModel, TheWatchItemFitsOnlyAnUnwatchedRunningActiveTab)
{
    struct Case {
        TerminalState state;
        bool watched;
        std::optional<int> active;
        bool offered;
    };
    // The item is offered only for an active tab that is running and unwatched. An active id that
    // names no tab counts as no active tab.
    const Case cases[] = {
        { TerminalState::running(3), false, 1, true },
        { TerminalState::running(3), true, 1, false },
        { TerminalState::idle(), false, 1, false },
        { TerminalState::running(3), false, std::nullopt, false },
        { TerminalState::running(3), false, 42, false }, // names no tab
    };
    for (const auto& test : cases) {
        Panel panel({ { 1, test.state } }, test.active, test.watched ? std::set<int> { 1 } : std::set<int> {});
        EXPECT_EQ(panel.model.canWatchActive(), test.offered);
    }
    // An unknown active id reads -1 until a tab is selected.
    Panel unknown({ { 1, TerminalState::idle() } }, 42);
    EXPECT_EQ(unknown.model.activeTab(), -1);
    EXPECT_EQ(unknown.model.count(), 1);
    unknown.model.select(1);
    EXPECT_EQ(unknown.model.activeTab(), 1);
}

TEST(TerminalPanelModel, ChipsCarryTitleStateAndWatchedMark)
{
    Panel panel({ { 5, TerminalState::running(2) } }, 5, { 5 });
    ASSERT_EQ(panel.model.rows().size(), 1u);
    const auto& chip = panel.model.rows().front();
    // The title is built from the id. watchedRunning is set because tab 5 is both watched and
    // running.
    EXPECT_EQ(chip.title, "Terminal 5");
    EXPECT_EQ(chip.state, "running");
    EXPECT_TRUE(chip.watchedRunning);
    EXPECT_EQ(panel.model.activeState(), "running");
}

} // namespace
} // namespace zephra
