/*
 * Pins HorizonGeometry's frames and ContextMenuGeometry's panel placement to exact figures,
 * including zero and negative sizes.
 */
#include "ZephraAppKit/Design/ContextMenuGeometry.h"
#include "ZephraAppKit/Design/HorizonGeometry.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(HorizonGeometry, FramesForAContainer)
{
    // For a 1000×600 container the right frame is a 1000-square at x 600, y −200. The bottom frame
    // is 1700×912 at x −350, y 528, and rimLeftEdge and domeTop repeat those 600 and 528.
    EXPECT_EQ(HorizonGeometry::frame(HorizonGeometry::Side::right, { 1000, 600 }), QRectF(600, -200, 1000, 1000));
    EXPECT_EQ(HorizonGeometry::frame(HorizonGeometry::Side::bottom, { 1000, 600 }), QRectF(-350, 528, 1700, 912));
    EXPECT_EQ(HorizonGeometry::rimLeftEdge(1000), 600);
    EXPECT_EQ(HorizonGeometry::domeTop({ 1000, 600 }), 528);
    // A zero-size container collapses the frame to an empty rectangle at the origin, and the dome
    // top to 0.
    EXPECT_EQ(HorizonGeometry::frame(HorizonGeometry::Side::right, { 0, 0 }), QRectF(0, 0, 0, 0));
    EXPECT_EQ(HorizonGeometry::domeTop({ 0, 0 }), 0);
    EXPECT_EQ(HorizonGeometry::rimLeftEdge(-100), -160); // smallest x of a negative-width rectangle
}

TEST(ContextMenuGeometry, PanelIsPushedBackIntoTheWindow)
{
    std::vector<bool> fiveAndOneSeparator { false, false, true, false, false, false };
    EXPECT_EQ(ContextMenuGeometry::estimatedHeight(fiveAndOneSeparator), 177);
    // A click at x 900 in a 1000-wide window pushes the panel left to 760 so it fits. The submenu
    // then opens leftwards, while a click at x 100 keeps it on the right.
    EXPECT_EQ(ContextMenuGeometry::panelOrigin({ 900, 100 }, { 1000, 800 }, fiveAndOneSeparator), QPointF(760, 100));
    EXPECT_TRUE(ContextMenuGeometry::submenuOnLeft({ 900, 100 }, 1000));
    EXPECT_FALSE(ContextMenuGeometry::submenuOnLeft({ 100, 100 }, 1000));
    // Near the bottom edge the panel's top is pulled up to 800 − 185. Near the top-left corner it
    // is held 8 points inside the window.
    EXPECT_EQ(ContextMenuGeometry::panelOrigin({ 100, 790 }, { 1000, 800 }, fiveAndOneSeparator), QPointF(100, 800 - 185));
    EXPECT_EQ(ContextMenuGeometry::panelOrigin({ 2, 3 }, { 1000, 800 }, fiveAndOneSeparator), QPointF(8, 8));
    EXPECT_EQ(ContextMenuGeometry::rowOffset(0, fiveAndOneSeparator), 5);
    // The offset of row 3 adds two 30-point rows and the 8.5-point separator to the 5-point top
    // inset.
    EXPECT_EQ(ContextMenuGeometry::rowOffset(3, fiveAndOneSeparator), 5 + 30 + 30 + 8.5);
}
