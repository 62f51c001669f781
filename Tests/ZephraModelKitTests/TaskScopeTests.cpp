#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include "Peers/ThreadCensus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace zephra;

namespace {

// Blocks until stopped; the only way these bodies end.
void waitUntilStopped(const std::stop_token& token)
{
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, token, [] { return false; });
}

std::string failureText(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "none";
}

} // namespace

TEST(TaskScope, OneStopEndsEveryBodyWhicheverWayItComes)
{
    enum class Way { requestStop, parentToken, endOfScope };
    for (Way way : { Way::requestStop, Way::parentToken, Way::endOfScope }) {
        SCOPED_TRACE(static_cast<int>(way));
        auto before = zephra::testing::threadsOfThisProcess();
        std::stop_source parent;
        std::atomic<int> ended = 0;
        std::latch started(3);
        {
            TaskScope scope({ .parent = parent.get_token() });
            for (int i = 0; i < 3; ++i) {
                scope.spawn([&](std::stop_token token) {
                    started.count_down();
                    waitUntilStopped(token);
                    ++ended;
                });
            }
            started.wait();
            EXPECT_EQ(ended, 0);
            if (way == Way::requestStop)
                scope.requestStop();
            if (way == Way::parentToken)
                parent.request_stop();
            if (way != Way::endOfScope) {
                scope.wait();
                EXPECT_EQ(ended, 3) << "wait returns after every body";
            }
        }
        EXPECT_EQ(ended, 3);
        EXPECT_EQ(zephra::testing::threadsAddedSince(before), 0u) << "every thread was joined";
    }
}

TEST(TaskScope, EveryBodyRunsOnceEvenAfterAStop)
{
    // A body may own a duty (closing a stream); it must get to run it.
    std::atomic<int> sawStop = 0;
    auto owned = std::make_unique<int>(7); // bodies may be move-only
    {
        TaskScope scope({ .limit = 1 });
        scope.requestStop();
        scope.spawn([value = std::move(owned), &sawStop](std::stop_token token) {
            sawStop += token.stop_requested() && *value == 7;
        });
        scope.spawn([&](std::stop_token token) { sawStop += token.stop_requested(); });
    }
    EXPECT_EQ(sawStop, 2);
}

TEST(TaskScope, AThrowingBodyReportsToItsScope)
{
    struct Case {
        std::vector<std::function<void()>> bodies; // one at a time, in order
        std::string reported;
    };
    auto throwing = [](auto error) { return [error] { throw error; }; };
    const Case cases[] = {
        { { [] {}, throwing(std::runtime_error("disk full")), throwing(std::runtime_error("later")) }, "disk full" },
        { { throwing(CancellationError()), throwing(std::runtime_error("real")) }, "real" },
        { { throwing(CancellationError()), [] {} }, "cancelled" },
        { { [] {}, [] {} }, "none" },
    };
    for (const auto& testCase : cases) {
        TaskScope scope({ .limit = 1 });
        for (const auto& body : testCase.bodies)
            scope.spawn(body);
        EXPECT_EQ(failureText([&] { scope.wait(); }), testCase.reported);
        EXPECT_EQ(failureText([&] { scope.wait(); }), "none") << "a failure is reported once";
    }

    // A long-lived owner hears of each failure as it happens instead.
    std::mutex mutex;
    std::vector<std::string> heard;
    {
        TaskScope scope({ .onFailure = [&](std::exception_ptr failure) {
            std::lock_guard lock(mutex);
            heard.push_back(failureText([&] { std::rethrow_exception(failure); }));
        } });
        scope.spawn(throwing(std::runtime_error("one")));
        scope.spawn(throwing(std::logic_error("two")));
        EXPECT_EQ(failureText([&] { scope.wait(); }), "none");
    }
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string> { "one", "two" }));
}

TEST(TaskScope, ABodyCannotWaitForItsOwnScope)
{
    TaskScope scope;
    scope.spawn([&] { scope.wait(); });
    EXPECT_EQ(failureText([&] { scope.wait(); }), "a task scope cannot wait for itself");
}

TEST(TaskScope, ALongLivedScopeJoinsEndedThreadsAsItGoes)
{
    auto before = zephra::testing::threadsOfThisProcess();
    TaskScope scope;
    std::size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        std::promise<void> ran;
        scope.spawn([&] { ran.set_value(); });
        ran.get_future().wait();
        most = std::max(most, zephra::testing::threadsAddedSince(before));
    }
    // Only a thread between the end of its body and its return can be left
    // over at each spawn; 200 unjoined threads would show here.
    EXPECT_LT(most, 100u);
    scope.wait();
    EXPECT_EQ(zephra::testing::threadsAddedSince(before), 0u);
}

TEST(TaskScope, ABodyMayEndItsOwnScope)
{
    // The owner's last reference goes away on one of the owner's own threads.
    struct Owner {
        TaskScope scope;
    };
    auto owner = std::make_shared<Owner>();
    std::atomic<bool> siblingEnded = false;
    std::latch siblingStarted(1);
    std::promise<void> ownerDropped;
    std::promise<bool> siblingEndedFirst;
    owner->scope.spawn([&](std::stop_token token) {
        siblingStarted.count_down();
        waitUntilStopped(token);
        siblingEnded = true;
    });
    siblingStarted.wait();
    owner->scope.spawn([&, keep = owner, dropped = ownerDropped.get_future()]() mutable {
        dropped.wait();
        keep = nullptr; // the last reference: the scope ends here, inside its own body
        siblingEndedFirst.set_value(siblingEnded.load());
    });
    owner.reset();
    auto result = siblingEndedFirst.get_future();
    ownerDropped.set_value();
    EXPECT_TRUE(result.get()) << "the sibling was stopped and joined before the scope's end returned";
}
