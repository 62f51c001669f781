// The shared git probe: one check for concurrent callers, a minute's trust
// in a no, a yes for good.
#include "InspectorTestSupport.h"

#include "ZephraAppKit/Inspector/DeveloperTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zephra {
namespace {

using namespace std::chrono_literals;
using DeveloperTools::Probe;

// The test sets now by hand. The function from clock() captures this, so the ManualClock must
// outlive any Probe that holds it.
struct ManualClock {
    std::chrono::steady_clock::time_point now {};
    Probe::Clock clock()
    {
        return [this] { return now; };
    }
};

TEST(DeveloperToolsProbe, ConcurrentCallersShareOneCheck)
{
    ManualClock time;
    testing::Gate gate;
    std::atomic<int> checks = 0;
    // The Probe gets the check to run, the clock to read, and how long a false answer is kept (60
    // seconds).
    Probe probe(
        [&](std::stop_token) {
            ++checks;
            gate.wait();
            return true;
        },
        time.clock(), 60s);
    bool first = false, second = false;
    std::thread a([&] { first = probe.value(); });
    // Waiting until thread a is blocked inside the check makes sure that b calls value() while
    // that check is still running, so b has to share it rather than start its own.
    gate.awaitWaiters(1);
    std::thread b([&] { second = probe.value(); });
    // The second caller is inside value(): give it the check's answer.
    gate.open();
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(checks.load(), 1);
    // A yes holds for good, whatever the check would say now.
    time.now += 1000h;
    EXPECT_TRUE(probe.value());
    EXPECT_EQ(checks.load(), 1);
}

TEST(DeveloperToolsProbe, ANoIsTrustedForAMinute)
{
    ManualClock time;
    std::atomic<int> checks = 0;
    std::atomic<bool> answer = false;
    Probe probe(
        [&](std::stop_token) {
            ++checks;
            return answer.load();
        },
        time.clock(), 60s);
    EXPECT_FALSE(probe.value());
    // Ten seconds after the first no, the cached answer still holds and the check does not run
    // again.
    time.now += 10s;
    EXPECT_FALSE(probe.value());
    EXPECT_EQ(checks.load(), 1);
    answer = true;
    // Now 61 seconds have passed since the no, past the 60-second limit, so the check runs a
    // second time and sees the new answer.
    time.now += 51s;
    EXPECT_TRUE(probe.value());
    EXPECT_EQ(checks.load(), 2);
}

TEST(DeveloperToolsProbe, ACallerThatGivesUpLeavesTheCheckToTheOthers)
{
    ManualClock time;
    testing::Gate gate;
    Probe probe(
        [&](std::stop_token) {
            gate.wait();
            return true;
        },
        time.clock(), 60s);
    std::stop_source stop;
    bool impatient = true;
    // A caller whose token is stopped gets false back at once, even though the check it joined is
    // still blocked.
    std::thread a([&] { impatient = probe.value(stop.get_token()); });
    gate.awaitWaiters(1);
    stop.request_stop();
    a.join();
    EXPECT_FALSE(impatient);
    gate.open();
    // Opening the gate lets the abandoned check finish, and a later caller still gets its yes, so
    // one caller giving up does not cancel the check for the others.
    EXPECT_TRUE(probe.value());
}

TEST(DeveloperTools, FindsGitOnTheWidenedPath)
{
    testing::ScratchFolder scratch;
    // PATH points only at an empty folder, yet git is still found at /usr/bin/git, so the lookup
    // searches beyond the caller's PATH.
    testing::ScopedVariable path("PATH", scratch.path().string());
    EXPECT_EQ(DeveloperTools::gitLocation(), std::filesystem::path("/usr/bin/git"));
    EXPECT_TRUE(DeveloperTools::gitIsInstalled());
}

} // namespace
} // namespace zephra
