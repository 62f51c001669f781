#include "ZephraModelKit/Support/Random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

TEST(Random, DefaultJitterStaysWithinHalfToOne)
{
    auto jitter = zephra::defaultJitter();
    std::set<double> seen;
    for (int i = 0; i < 10000; ++i) {
        double value = jitter();
        ASSERT_GE(value, 0.5);
        ASSERT_LE(value, 1.0);
        seen.insert(value);
    }
    EXPECT_GT(seen.size(), 9000u);
    EXPECT_LT(*seen.begin(), 0.51);
    EXPECT_GT(*seen.rbegin(), 0.99);
}

// The sleep runs on its own thread so that a sleep that ignores its token
// fails the test (after the bound) instead of hanging it. The bound only
// catches that fault; it measures nothing.
TEST(Random, DefaultSleepEndsWhenStopped)
{
    for (bool stopFirst : { true, false }) {
        std::stop_source stop;
        if (stopFirst)
            stop.request_stop();
        std::promise<void> ended;
        auto done = ended.get_future();
        std::thread sleeper([&] {
            zephra::defaultSleep()(60, stop.get_token());
            ended.set_value();
        });
        stop.request_stop();
        bool endedInTime = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        sleeper.join();
        EXPECT_TRUE(endedInTime) << (stopFirst ? "stopped before" : "stopped while") << " sleeping";
    }
}
