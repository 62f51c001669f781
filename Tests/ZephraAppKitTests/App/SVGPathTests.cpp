/*
 * Pins down the path-data parser: what it accepts, where it stops, and the commands it yields.
 * Results are compared as lists of absolute move, line, cubic and close commands, so relative,
 * horizontal, vertical, quadratic, smooth and arc input is checked through that converted form.
 * bounds then works over such a list. Points are compared to within 1e-9, since the conversions
 * involve thirds and trigonometry.
 */
#include "ZephraAppKit/App/SVGPath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zephra;
using Kind = SVGPathCommand::Kind;

namespace {

SVGPathCommand move(double x, double y) { return SVGPathCommand::move({ x, y }); }
SVGPathCommand line(double x, double y) { return SVGPathCommand::line({ x, y }); }

// Used to check how many cubics an arc becomes.
std::vector<Kind> kinds(const std::vector<SVGPathCommand>& commands)
{
    std::vector<Kind> result;
    for (const auto& command : commands)
        result.push_back(command.kind);
    return result;
}

void expectNear(SVGPoint actual, SVGPoint expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

} // namespace

TEST(SVGPath, DataMustBeginWithAMove)
{
    // A form feed is not read as a separator, so even "\fM1 1" gives no commands.
    for (const char* text : { "", " \t\r\n,,", "L 1 1", "5 5", "\fM1 1" })
        EXPECT_TRUE(SVGPath::parse(text).empty()) << text;
}

TEST(SVGPath, PairsAfterAMoveAreLines)
{
    std::vector<SVGPathCommand> absolute { move(10, 10), line(20, 20), line(30, 30) };
    // After a relative move, each bare pair adds to the previous point: 10 + 20 = 30, then 30 + 30
    // = 60.
    EXPECT_EQ(SVGPath::parse("M10 10 20 20 30 30"), absolute);
    std::vector<SVGPathCommand> relative { move(10, 10), line(30, 30), line(60, 60) };
    EXPECT_EQ(SVGPath::parse("m10 10 20 20 30 30"), relative);
}

TEST(SVGPath, RunsOfSeparatorsReadAsOne)
{
    std::vector<SVGPathCommand> expected { move(1, 2), line(3, 4) };
    // Runs of commas and whitespace, before and between tokens, each act as a single separator.
    EXPECT_EQ(SVGPath::parse(",,M,,1,\t,2\r\n,,L,,3,,,4,,"), expected);
}

TEST(SVGPath, WhatCannotBeReadEndsTheParse)
{
    struct Case {
        const char* text;
        std::vector<SVGPathCommand> expected;
    };
    // Each case keeps only what was read before the fault. An e with no exponent digits ends the
    // number there: in L2e the pair is left incomplete and dropped, while in L2 2e+ the pair 2 2
    // is already complete.
    const Case cases[] = {
        { "M1 1 L2 2 Z 3 3", { move(1, 1), line(2, 2), SVGPathCommand::close() } },
        { "M1 1 L2 2 L5", { move(1, 1), line(2, 2) } },
        { "M1 1 L2 2 X 3 3", { move(1, 1), line(2, 2) } },
        { "M1 1 L2 2\f L3 3", { move(1, 1), line(2, 2) } },
        { "M1 1 L2e", { move(1, 1) } },
        { "M1 1 L2 2e+ 3", { move(1, 1), line(2, 2) } },
        { "M1 1 A 1 1 0 2 0 5 5", { move(1, 1) } },
        { "M1 1 L2 2 L3 3 é 4 4", { move(1, 1), line(2, 2), line(3, 3) } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SVGPath::parse(c.text), c.expected) << c.text;
}

TEST(SVGPath, HorizontalAndVerticalLines)
{
    std::vector<SVGPathCommand> expected { move(0, 0), line(5, 0), line(5, 7) };
    // H keeps the current y and V keeps the current x; lowercase adds to them. From (1,1), h5
    // gives (6,1) and v7 gives (6,8).
    EXPECT_EQ(SVGPath::parse("M0 0 H5 V7"), expected);
    std::vector<SVGPathCommand> relative { move(1, 1), line(6, 1), line(6, 8) };
    EXPECT_EQ(SVGPath::parse("M1 1 h5 v7"), relative);
}

TEST(SVGPath, CompactNumbers)
{
    // Trace: -.5e-2 is -0.005, and .5 completes the move. 1.5 and .5 split at the second dot to
    // form a line. +2E1 is 20 with no partner and is dropped.
    auto commands = SVGPath::parse("M-.5e-2.5 1.5.5+2E1");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].points[0], (SVGPoint { -0.005, 0.5 }));
    EXPECT_EQ(commands[1].points[0], (SVGPoint { 1.5, 0.5 }));
    // A leading plus sign and an exponent: +20 and 3e1 = 30.
    EXPECT_EQ(SVGPath::parse("M1 2 L+20 3e1").back().points[0], (SVGPoint { 20, 30 }));
}

TEST(SVGPath, QuadraticBecomesCubic)
{
    // Each control lies two thirds of the way from an end point to (5,10): (0,0) + 2/3·(5,10) =
    // (10/3, 20/3), and (10,0) + 2/3·(-5,10) = (20/3, 20/3).
    auto commands = SVGPath::parse("M0 0 Q5 10 10 0");
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(commands[1].kind, Kind::cubic);
    expectNear(commands[1].points[0], { 10.0 / 3, 20.0 / 3 });
    expectNear(commands[1].points[1], { 20.0 / 3, 20.0 / 3 });
    expectNear(commands[1].points[2], { 10, 0 });
}

TEST(SVGPath, SmoothCurvesReflectOnlyTheirOwnKind)
{
    // S after Q: the first control is the current point.
    auto afterQuadratic = SVGPath::parse("M0 0 Q5 10 10 0 S20 10 30 0");
    ASSERT_EQ(afterQuadratic.size(), 3u);
    expectNear(afterQuadratic[2].points[0], { 10, 0 });
    // S after C: the reflection of the last control.
    auto afterCubic = SVGPath::parse("M0 0 C0 5 8 5 10 0 S20 -5 30 0");
    // The last control (8,5) reflected through (10,0) gives (12,-5).
    expectNear(afterCubic[2].points[0], { 12, -5 });
    // T after C: the control is the current point, so a straight segment.
    auto tAfterCubic = SVGPath::parse("M0 0 C0 5 8 5 10 0 T30 0");
    expectNear(tAfterCubic[2].points[0], { 10, 0 });
    // T after Q reflects the quadratic control.
    auto tAfterQuadratic = SVGPath::parse("M0 0 Q5 10 10 0 T20 0");
    // (5,10) reflects through (10,0) to (15,-10). The cubic's first control is two thirds of the
    // way toward it: 10 + 2/3·5 and 0 + 2/3·(-10).
    expectNear(tAfterQuadratic[2].points[0], { 10 + 2.0 / 3 * 5, -20.0 / 3 });
}

TEST(SVGPath, Arcs)
{
    EXPECT_EQ(SVGPath::parse("M1 1 A5 5 0 0 1 1 1").size(), 1u); // ends where it starts
    std::vector<SVGPathCommand> zeroRadius { move(0, 0), line(10, 0) };
    // A zero radius turns the arc into a line straight to its end point.
    EXPECT_EQ(SVGPath::parse("M0 0 A0 5 0 0 1 10 0"), zeroRadius);

    // Radius 5 across a span of 10 is a half circle, drawn as two cubics.
    auto half = SVGPath::parse("M0 0 A5 5 0 0 1 10 0");
    EXPECT_EQ(kinds(half), (std::vector { Kind::move, Kind::cubic, Kind::cubic }));
    EXPECT_EQ(half.back().points[2], (SVGPoint { 10, 0 }));
    expectNear(half[1].points[2], { 5, -5 }); // sweep set: through the top in y-down space

    EXPECT_EQ(SVGPath::parse("M0 0 A5 5 0 0 1 5 5").size(), 2u); // a quarter: one cubic
    EXPECT_EQ(SVGPath::parse("M0 0 A5 5 0 0 1 5.1 5.2").size(), 3u); // just over a quarter: two
    EXPECT_EQ(SVGPath::parse("M0 0 A5 5 0 1 1 5 5").size(), 4u); // three quarters

    // Flags written together without separators.
    EXPECT_EQ(SVGPath::parse("M0 0a5 5 0 0110 0"), half);
}

TEST(SVGPath, OverflowingNumbersNeitherFailNorStop)
{
    // A radius beyond double range still lets parsing go on to the L.
    auto commands = SVGPath::parse("M0 0 A1e999 5 0 0 1 10 0 L1 1");
    EXPECT_EQ(commands.back(), line(1, 1));
    // An overflowing rotation and end points at the edge of double range still let the parse reach
    // z.
    auto huge = SVGPath::parse("M0 0 A5 5 1e999 1 1 1e308 -1e308 z");
    EXPECT_EQ(huge.back().kind, Kind::close);
}

TEST(SVGPath, Bounds)
{
    EXPECT_EQ(SVGPath::bounds({}), (SVGBounds {}));
    auto cubic = SVGPath::parse("M0 0 C-5 20 15 -3 10 0");
    // Bounds take in the control points (-5,20) and (15,-3), giving -5, -3, 15, 20.
    EXPECT_EQ(SVGPath::bounds(cubic), (SVGBounds { -5, -3, 15, 20 }));
    // Z adds no point of its own.
    EXPECT_EQ(SVGPath::bounds(SVGPath::parse("M2 3 L4 1 Z")), (SVGBounds { 2, 1, 4, 3 }));
}
