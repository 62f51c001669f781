#include "ZephraAppKit/Design/MotionTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zephra {
namespace {

// Qt Quick's SpringAnimation, step for step: every 16 ms the velocity takes
// (spring·distance − damping·velocity) / mass and the value moves by velocity × 16 ms.
double qtSpringAfter(const QtSpring& spring, int steps)
{
    double value = 0;
    double velocity = 0;
    for (int step = 0; step < steps; ++step) {
        velocity += (spring.spring * (1 - value) - spring.damping * velocity) / spring.mass;
        value += velocity * 0.016;
    }
    return value;
}

// A damped spring released from rest at 0 towards 1, solved exactly.
double physicalSpringAt(const NamedMotion& motion, double t)
{
    double omega = std::sqrt(motion.stiffness / motion.mass);
    double zeta = motion.damping / (2 * std::sqrt(motion.stiffness * motion.mass));
    if (zeta < 1) {
        double omegaD = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
    }
    double r1 = -omega * (zeta - std::sqrt(zeta * zeta - 1));
    double r2 = -omega * (zeta + std::sqrt(zeta * zeta - 1));
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

TEST(MotionTable, QtSpringsTrackTheDesignedSprings)
{
    for (const auto& motion : MotionTable::all()) {
        if (!motion.isSpring())
            continue;
        auto spring = MotionTable::qtSpring(motion);
        EXPECT_GT(spring.damping, 0.0) << motion.name;
        EXPECT_LT(spring.damping, 1.0) << motion.name; // SpringAnimation clamps above 1
        // Each step lands on the spring's curve half a step later, overshoot included.
        for (int step = 1; step < 80; ++step)
            EXPECT_NEAR(qtSpringAfter(spring, step), physicalSpringAt(motion, (step + 0.5) * 0.016), 0.02)
                << motion.name << " after " << step << " steps";
        EXPECT_NEAR(qtSpringAfter(spring, 100), 1.0, 0.002) << motion.name;
    }
}

TEST(MotionTable, EveryMotionHasAReducedForm)
{
    struct Case {
        const char* name;
        double stiffness, damping, reducedSeconds;
    };
    const Case cases[] = {
        {"standard", 320, 28, 0.2},
        {"card", 320, 28, 0.2},
        {"menu", 600, 30, 0.12},
        {"field", 600, 30, 0.12},
        {"cascade", 320, 28, 0.15},
        {"enter", 380, 18, 0.15},
        {"toastOut", 0, 0, 0.35},
    };
    for (const auto& [name, stiffness, damping, reducedSeconds] : cases) {
        auto motion = MotionTable::find(name);
        ASSERT_TRUE(motion) << name;
        EXPECT_EQ(motion->stiffness, stiffness) << name;
        EXPECT_EQ(motion->damping, damping) << name;
        EXPECT_EQ(motion->reducedSeconds, reducedSeconds) << name;
    }
    // The layout's motion is released from rest with the unit mass.
    EXPECT_EQ(MotionTable::find("standard")->mass, 1);
    EXPECT_FALSE(MotionTable::find("bounce"));
    EXPECT_EQ(MotionTable::qtSpring(*MotionTable::find("toastOut")).spring, 0);
}

} // namespace
} // namespace zephra
