/*
 * Checks two value types that size the main window. PaneLayout decides, from the available width
 * and what is wanted, whether the session cards and the terminal are shown and how wide the
 * terminal is. WindowChrome holds the title-bar button geometry from which bar heights and the
 * mode switch position are derived. Both are compared as whole values, so every field of a case's
 * expected result is checked.
 */
#include "ZephraAppKit/App/PaneLayout.h"
#include "ZephraAppKit/App/WindowChrome.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// The arguments follow the field order: cards shown, terminal beside, room, shown width, can sit
// beside.
PaneLayout expected(bool cards, bool beside, double room, double shown, bool canSit)
{
    PaneLayout layout;
    layout.cardsShown = cards;
    layout.terminalBeside = beside;
    layout.terminalRoom = room;
    layout.terminalShownWidth = shown;
    layout.terminalCanSitBeside = canSit;
    return layout;
}

} // namespace

TEST(PaneLayout, Cases)
{
    struct Case {
        const char* name;
        double available;
        bool wide, cards, terminal;
        double preferred;
        PaneLayout result;
    };
    // Read across the cases. At 1136 both fit with 420 of room; a preferred 560 is cut to 420 and
    // a preferred 300 is raised to 360. Without cards the room is the width less 421 (781 gives
    // 360, 800 gives 379, 1000 gives 579). 714 and 715, and 780 and 781, sit on either side of the
    // cut-offs.
    const Case cases[] = {
        { "not wide", 2000, false, true, true, 500, expected(false, false, 0, 0, false) },
        { "both fit, preferred too wide", 1136, true, true, true, 560, expected(true, true, 420, 420, true) },
        { "both fit, preferred too narrow", 1136, true, true, true, 300, expected(true, true, 420, 360, true) },
        { "terminal wins over cards", 1000, true, true, true, 500, expected(false, true, 579, 500, true) },
        { "cards stay, no room for terminal", 715, true, true, true, 500, expected(true, false, 0, 0, false) },
        { "terminal alone just fits", 781, true, false, true, 700, expected(false, true, 360, 360, true) },
        { "cards do not fit", 714, true, true, false, 400, expected(false, false, 0, 0, false) },
        { "cards only", 1000, true, true, false, 400, expected(true, false, 0, 0, true) },
        { "terminal too wide for pane", 780, true, false, true, 400, expected(false, false, 0, 0, false) },
        { "nothing wanted but room", 1200, true, false, false, 400, expected(false, false, 0, 0, true) },
        { "cards do not fit, terminal does", 714, true, true, true, 400, expected(false, false, 0, 0, false) },
        { "cards do not fit, wide terminal", 800, true, false, true, 379, expected(false, true, 379, 379, true) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneLayout(c.available, c.wide, c.cards, c.terminal, c.preferred), c.result) << c.name;
}

TEST(WindowChrome, StandardAndDerivedValues)
{
    // The derived heights are not a fixed multiple of buttonsMidY: 20 gives 40, 10 gives 26, and
    // 23 gives 46. The mode switch starts 11 past the trailing edge, at 83.
    auto standard = WindowChrome::standard();
    EXPECT_EQ(standard.buttonsMidY, 20);
    EXPECT_EQ(standard.buttonsTrailing, 72);
    EXPECT_EQ(standard.titleBarHeight(), 40);
    EXPECT_EQ(standard.topBarHeight(), 46);
    EXPECT_EQ(standard.modeSwitchLeading(), 83);
    EXPECT_EQ((WindowChrome { 10, 72 }).titleBarHeight(), 26);
}

TEST(WindowChrome, MeasuredFromButtonFrames)
{
    // midY is the window height less the first frame's centre, 230 - (200 + 7) = 23. trailing is
    // the second frame's right edge, 47 + 14 = 61.
    auto chrome = WindowChrome::measured(QRectF(7, 200, 14, 14), QRectF(47, 200, 14, 14), 230);
    ASSERT_TRUE(chrome);
    EXPECT_EQ(chrome->buttonsMidY, 23);
    EXPECT_EQ(chrome->buttonsTrailing, 61);
    EXPECT_EQ(chrome->titleBarHeight(), 46);

    // A missing frame, a zero-width frame or a zero window height gives no chrome.
    EXPECT_FALSE(WindowChrome::measured(QRectF(7, 200, 14, 14), std::nullopt, 230));
    EXPECT_FALSE(WindowChrome::measured(std::nullopt, QRectF(47, 200, 14, 14), 230));
    EXPECT_FALSE(WindowChrome::measured(QRectF(7, 200, 0, 14), QRectF(47, 200, 14, 14), 230));
    EXPECT_FALSE(WindowChrome::measured(QRectF(7, 200, 14, 14), QRectF(47, 200, 14, 14), 0));
}
