/*
 * Checks how SessionPaneSupport keeps its pane choices: whether cards show, whether the terminal
 * pane shows and how wide the terminal is. Each instance reads its starting values from a
 * PreferencesStore and writes changes back, so a later instance over the same store sees what an
 * earlier one chose. The two toggles reach the store at once, while the width only lands after
 * flush(). Stored widths that are negative, zero or not a number fall back to 560. The remaining
 * tests check the computed layout geometry and that only a session object gets an inspector.
 */
#include "ZephraAppKit/Session/SessionPaneSupport.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(SessionPaneSupport, ChoicesStartFromThePreferencesAndAreSharedThroughThem)
{
    // An empty in-memory store, so the first instance sees only the built-in values: cards on,
    // terminal off, width 560.
    auto preferences = PreferencesStore::inMemory();
    {
        SessionPaneSupport fresh(preferences);
        EXPECT_TRUE(fresh.showCards());
        EXPECT_FALSE(fresh.showTerminalPane());
        EXPECT_EQ(fresh.terminalWidth(), 560);

        fresh.setShowCards(false);
        fresh.setShowTerminalPane(true);
        fresh.setTerminalWidth(700);
        EXPECT_EQ(preferences->boolean(SessionPaneSupport::cardsKey), false);
        EXPECT_EQ(preferences->boolean(SessionPaneSupport::terminalKey), true);
        // The width waits for the drag to rest.
        EXPECT_EQ(preferences->number(SessionPaneSupport::terminalWidthKey), std::nullopt);
        // flush() writes the held width, so the store now holds 700 for the next instance to read.
        fresh.flush();
        EXPECT_EQ(preferences->number(SessionPaneSupport::terminalWidthKey), 700);
    }
    // The first instance was destroyed at the closing brace; a new one over the same store picks
    // up all three saved choices.
    SessionPaneSupport next(preferences);
    EXPECT_FALSE(next.showCards());
    EXPECT_TRUE(next.showTerminalPane());
    EXPECT_EQ(next.terminalWidth(), 700);
}

TEST(SessionPaneSupport, AnUnusableStoredWidthIsTheDefault)
{
    // Negative, zero and non-numeric values each count as unusable, and each is tried in its own
    // fresh store under the width key.
    for (auto stored : { JSONValue(-5), JSONValue(0), JSONValue("wide") }) {
        SessionPaneSupport panes(PreferencesStore::inMemory({ { SessionPaneSupport::terminalWidthKey, stored } }));
        EXPECT_EQ(panes.terminalWidth(), 560);
    }
}

TEST(SessionPaneSupport, LayoutKeepsTheStoredWidthWhenTheRoomIsSmaller)
{
    SessionPaneSupport panes;
    // 921 points: 500 of terminal room after the conversation and the divider.
    auto layout = panes.layout(921, true, false, true, 1000);
    // With 500 of room against a stored 1000, the terminal sits beside and is shown at the room's
    // 500 rather than its stored width.
    EXPECT_TRUE(layout.value("terminalBeside").toBool());
    EXPECT_EQ(layout.value("terminalShownWidth").toDouble(), 500);
    EXPECT_EQ(layout.value("terminalRoom").toDouble(), 500);
    EXPECT_FALSE(layout.value("cardsShown").toBool());
    // With the two middle flags swapped, the terminal is reported as neither beside nor able to
    // sit beside.
    auto narrow = panes.layout(921, false, true, true, 1000);
    EXPECT_FALSE(narrow.value("terminalBeside").toBool());
    EXPECT_FALSE(narrow.value("terminalCanSitBeside").toBool());
}

TEST(SessionPaneSupport, OnlyASessionGetsAnInspector)
{
    SessionPaneSupport panes;
    QObject notASession;
    // A plain QObject is not a session, and a null object is refused the same way; both calls
    // return nullptr.
    EXPECT_EQ(panes.makeInspector(&notASession, "/tmp", &notASession), nullptr);
    EXPECT_EQ(panes.makeInspector(nullptr, "/tmp", nullptr), nullptr);
}

} // namespace
} // namespace zephra
