#include "ZephraModelKit/Support/Random.h"

#include <gtest/gtest.h>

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

TEST(Random, DefaultSleepEndsWhenStopped)
{
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    zephra::defaultSleep()(3600, stop.get_token());
    stopper.join();
    SUCCEED();
}
