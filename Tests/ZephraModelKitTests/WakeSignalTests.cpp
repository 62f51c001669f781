/*
 * Checks that WakeSignal's descriptor polls readable after signal, stays readable through repeated
 * signals until clear, and that StopWakeSignal raises it on a stop request, even one made before
 * construction.
 */
#include "ZephraModelKit/Support/WakeSignal.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace zephra {
namespace {

bool readable(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    // A zero timeout makes poll report current readiness without waiting.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(WakeSignal, ReadableFromSignalUntilCleared)
{
    WakeSignal wake;
    EXPECT_FALSE(readable(wake.fd()));
    wake.signal();
    wake.signal();
    EXPECT_TRUE(readable(wake.fd()));
    wake.clear();
    EXPECT_FALSE(readable(wake.fd()));
}

TEST(StopWakeSignal, RaisedByAStopRequest)
{
    std::stop_source source;
    StopWakeSignal wake(source.get_token());
    EXPECT_FALSE(readable(wake.fd()));
    source.request_stop();
    EXPECT_TRUE(readable(wake.fd()));
}

TEST(StopWakeSignal, RaisedAtOnceWhenAlreadyStopped)
{
    std::stop_source source;
    source.request_stop();
    StopWakeSignal wake(source.get_token());
    EXPECT_TRUE(readable(wake.fd()));
}

} // namespace
} // namespace zephra
