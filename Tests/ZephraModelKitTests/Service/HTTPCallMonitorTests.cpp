/*
 * Tests the process-wide HTTP call monitor and the call timer. Posts reach whichever observer was
 * last installed, installing nullptr clears the slot, an observer may reinstall and post from
 * inside its own call, and concurrent posts and installs lose no event. HTTPCallTimer turns a
 * status or a thrown error into a Finished record, and service calls report to the monitor when no
 * other observer is given. The monitor is one shared slot, so each test leaves it cleared with
 * install(nullptr) and the next test starts with nothing installed.
 */
#include "ServiceTestSupport.h"

#include "ZephraModelKit/Service/HTTPCallEvent.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

TEST(HTTPCallMonitor, PostReachesTheInstalledObserverUntilCleared)
{
    HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/nobody")); // nothing installed: dropped
    {
        MonitorCapture capture;
        HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/a"));
        EXPECT_EQ(capture.log.events(), (std::vector<HTTPCallEvent> { HTTPCallEvent::sessionEnded("/a") }));
        // Clearing the slot while the capture still exists shows that a later post reaches nobody,
        // so the log keeps only "/a". The capture's destructor clears the slot again on leaving
        // the block.
        HTTPCallMonitor::install(nullptr);
        HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/b"));
        EXPECT_EQ(capture.log.events().size(), 1u);
    }
}

// The observer runs outside the slot's lock, so it may replace itself and post.
TEST(HTTPCallMonitor, ObserverMayInstallAndPostWithoutDeadlock)
{
    EventLog second;
    std::atomic<int> calls = 0;
    HTTPCallMonitor::install([&](const HTTPCallEvent&) {
        ++calls;
        HTTPCallMonitor::install(second.observer());
        HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/from-observer"));
    });
    HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/x"));
    // One call: by the time the inner post runs, the slot already holds `second`, so
    // "/from-observer" goes to the log and never back into this lambda.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(second.events(), (std::vector<HTTPCallEvent> { HTTPCallEvent::sessionEnded("/from-observer") }));
    HTTPCallMonitor::install(nullptr);
}

TEST(HTTPCallMonitor, ConcurrentPostsAndInstallsLoseNothingTheyReach)
{
    std::atomic<int> seen = 0;
    HTTPCallObserver counter = [&](const HTTPCallEvent&) { ++seen; };
    HTTPCallMonitor::install(counter);
    {
        // The jthreads join when the vector is destroyed at the end of the block, so every post
        // has finished before `seen` is checked.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < 1000; ++i)
                    HTTPCallMonitor::post(HTTPCallEvent::sessionEnded("/p"));
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                HTTPCallMonitor::install(counter);
        });
    }
    // Four posting threads times 1000 posts gives 4000. The installer only ever puts the same
    // counter back, so every post finds a counter, whichever install it sees.
    EXPECT_EQ(seen, 4000);
    HTTPCallMonitor::install(nullptr);
}

TEST(HTTPCallTimer, RecordsDurationAndTimeOut)
{
    // The duration runs from construction. The same timer records several outcomes below.
    HTTPCallTimer timer("/api/v1/agent/models", "GET");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto ok = timer.record(200).as<HTTPCallEvent::Finished>()->record;
    EXPECT_EQ(ok.path, "/api/v1/agent/models");
    EXPECT_EQ(ok.method, "GET");
    EXPECT_EQ(ok.status, 200);
    EXPECT_GE(ok.durationMs, 20.0);
    EXPECT_LT(ok.durationMs, 60000.0);
    EXPECT_FALSE(ok.timedOut);

    // Only an HTTPError of kind timeout sets timedOut, and the status stays empty. A connect error
    // and a runtime_error whose text says "timeout" both leave it false, so the kind decides and
    // the message text does not.
    auto timedOut = timer.record(std::nullopt,
        std::make_exception_ptr(HTTPError(HTTPError::Kind::timeout, "Operation timed out")));
    EXPECT_TRUE(timedOut.as<HTTPCallEvent::Finished>()->record.timedOut);
    EXPECT_FALSE(timedOut.as<HTTPCallEvent::Finished>()->record.status);
    auto refused = timer.record(std::nullopt,
        std::make_exception_ptr(HTTPError(HTTPError::Kind::connect, "Connection refused")));
    EXPECT_FALSE(refused.as<HTTPCallEvent::Finished>()->record.timedOut);
    auto other = timer.record(std::nullopt, std::make_exception_ptr(std::runtime_error("timeout")));
    EXPECT_FALSE(other.as<HTTPCallEvent::Finished>()->record.timedOut);
}

// Every service operation reports to the monitor unless given another observer.
TEST(HTTPCallMonitor, IsTheDefaultObserverOfServiceCalls)
{
    MonitorCapture capture;
    ZephraServiceStandIn service;
    TokenSource tokens;
    service.acceptToken("nobody");
    EXPECT_THROW(ZephraModels::authorizedGET("api/v1/agent/account", accessTo(service, tokens)), ProviderError);
    auto events = capture.log.events();
    ASSERT_EQ(events.size(), 3u);
    // The path was given without a leading slash, and the event carries it with one.
    EXPECT_EQ(events[2], HTTPCallEvent::sessionEnded("/api/v1/agent/account"));
}

} // namespace
