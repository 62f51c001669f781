#include "VigilKit/HangWatchdog.h"

#include <gtest/gtest.h>

#include <deque>

namespace zephra {
namespace {

// Driven by hand: the test sets the clock, calls tick() and decides when the
// "GUI thread" answers the pings it holds.
struct ManualWatchdog {
    ManualWatchdog()
    {
        watchdog = std::make_shared<HangWatchdog>(5.0, 1.0, [this] { return now; },
            [this](std::function<void()> work) { pings.push_back(std::move(work)); },
            [this](double seconds) { hangs.push_back(seconds); });
    }
    void tickAt(double seconds)
    {
        now = seconds;
        watchdog->tick();
    }
    void answer()
    {
        while (!pings.empty()) {
            auto work = std::move(pings.front());
            pings.pop_front();
            work();
        }
    }
    double now = 0;
    std::deque<std::function<void()>> pings;
    std::vector<double> hangs;
    std::shared_ptr<HangWatchdog> watchdog;
};

TEST(HangWatchdog, AnAnsweringThreadNeverHangs)
{
    ManualWatchdog fixture;
    for (int second = 1; second <= 30; ++second) {
        fixture.tickAt(second);
        fixture.answer();
    }
    EXPECT_TRUE(fixture.hangs.empty());
}

TEST(HangWatchdog, OneReportPerBlockedEpisode)
{
    ManualWatchdog fixture;
    for (int second = 1; second <= 12; ++second)
        fixture.tickAt(second);
    ASSERT_EQ(fixture.hangs.size(), 1u);
    EXPECT_GE(fixture.hangs[0], 5.0);
    EXPECT_LT(fixture.hangs[0], 6.0);
    EXPECT_EQ(fixture.pings.size(), 1u) << "one ping in flight";
    fixture.answer();
    for (int second = 13; second <= 25; ++second)
        fixture.tickAt(second);
    EXPECT_EQ(fixture.hangs.size(), 2u);
}

TEST(HangWatchdog, ALateTickDoesNotCountTheGap)
{
    ManualWatchdog fixture;
    fixture.tickAt(1);
    fixture.tickAt(30); // the process was stopped
    fixture.tickAt(31);
    EXPECT_TRUE(fixture.hangs.empty());
}

TEST(HangWatchdog, AnAnswerFromBeforeARestartIsIgnored)
{
    ManualWatchdog fixture;
    fixture.watchdog->start();
    fixture.watchdog->stop();
    fixture.tickAt(1); // a ping of the stopped run
    fixture.watchdog->start();
    fixture.now = 2;
    fixture.answer(); // arrives after the new start: no effect
    fixture.watchdog->stop();
    for (int second = 3; second <= 8; ++second)
        fixture.tickAt(second);
    ASSERT_EQ(fixture.hangs.size(), 1u);
}

TEST(HangWatchdog, TheProblemAndTheLeeway)
{
    auto problem = HangWatchdog::problem(5.99, "code");
    EXPECT_EQ(problem.kind, VigilReport::Kind::hang);
    EXPECT_EQ(problem.type, "Hang");
    EXPECT_EQ(problem.message, "Tela travada por 5 s");
    EXPECT_EQ(problem.area, "code");
    EXPECT_EQ(HangWatchdog::problem(0.4, std::nullopt).message, "Tela travada por 0 s");
    EXPECT_EQ(HangWatchdog::leewayMilliseconds(0.5), 50);
    EXPECT_EQ(HangWatchdog::leewayMilliseconds(2), 100);
}

} // namespace
} // namespace zephra
