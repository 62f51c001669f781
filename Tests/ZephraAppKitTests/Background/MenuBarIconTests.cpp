#include "ZephraAppKit/Background/MenuBarIcon.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Alpha at a point given in the icon's 18-point square.
int alphaAt(const QImage& image, double x, double y)
{
    return qAlpha(image.pixel(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio())));
}

TEST(MenuBarIcon, TheDotStandsApartFromTheMarkAtTheTopRight)
{
    auto plain = MenuBarIcon::image(false);
    auto dotted = MenuBarIcon::image(true);
    EXPECT_EQ(plain.size(), QSize(36, 36));
    EXPECT_EQ(alphaAt(dotted, 14.5, 3.5), 255); // the dot's centre
    // The ring around the dot is clear; away from it both images are the same.
    EXPECT_EQ(alphaAt(dotted, 11.2, 3.5), 0);
    EXPECT_EQ(plain.copy(0, 16, 36, 20), dotted.copy(0, 16, 36, 20));
    // The mark covers the middle.
    int covered = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x)
            covered += qAlpha(plain.pixel(x, y)) > 128;
    EXPECT_GT(covered, 36 * 36 / 5);
}

} // namespace
} // namespace zephra
