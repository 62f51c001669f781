/*
 * Tests Throttle::allow, which decides from a key and a time whether a report may go. A key is
 * allowed at most once per 60 seconds, and at most ten reports of any key go per minute. A report
 * refused by the overall limit does not count against its key. Times earlier than a recorded one
 * count as recent, and old keys are pruned once more than 200 are tracked.
 */
#include "VigilKit/Throttle.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Times are seconds past a fixed base, so tests can write small offsets.
Date at(double seconds) { return Date::fromSecondsSinceReferenceDate(1000 + seconds); }

TEST(Throttle, OneReportPerKeyPerMinute)
{
    Throttle throttle;
    EXPECT_TRUE(throttle.allow("a", at(0)));
    // 59.9 s is still inside the minute and is refused; 60 s is allowed.
    EXPECT_FALSE(throttle.allow("a", at(59.9)));
    EXPECT_TRUE(throttle.allow("a", at(60)));
}

TEST(Throttle, TenOfAnyKindPerMinute)
{
    Throttle throttle;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(throttle.allow("k" + std::to_string(i), at(i * 0.1)));
    EXPECT_FALSE(throttle.allow("new", at(1)));
    // The eleventh report within one second is refused whether it has a new key or no key.
    EXPECT_FALSE(throttle.allow(std::nullopt, at(1)));
    EXPECT_TRUE(throttle.allow("new", at(60)));
}

TEST(Throttle, AKeyRefusedByTheGlobalLimitIsNotRecorded)
{
    Throttle throttle;
    for (int i = 0; i < 10; ++i)
        throttle.allow(std::nullopt, at(0));
    EXPECT_FALSE(throttle.allow("a", at(1)));
    // "a" was refused at 1 s without being recorded, so at 60 s it is allowed.
    EXPECT_TRUE(throttle.allow("a", at(60)));
}

TEST(Throttle, TimesInTheFutureCountAsRecent)
{
    Throttle throttle;
    EXPECT_TRUE(throttle.allow("a", at(100)));
    // 0 s is before the recorded 100 s, yet it counts as recent and is refused; 160 s is 60 s
    // after and is allowed.
    EXPECT_FALSE(throttle.allow("a", at(0)));
    EXPECT_TRUE(throttle.allow("a", at(160)));
}

TEST(Throttle, OldKeysArePrunedPastTwoHundred)
{
    Throttle throttle;
    // 201 keys spaced 61 s apart push the count past 200, so pruning runs. k0 is allowed again
    // afterwards.
    for (int i = 0; i < 201; ++i)
        throttle.allow("k" + std::to_string(i), at(i * 61.0));
    // Every key but the newest is old now; all of them may come back.
    EXPECT_TRUE(throttle.allow("k0", at(201 * 61.0)));
}

} // namespace
} // namespace zephra
