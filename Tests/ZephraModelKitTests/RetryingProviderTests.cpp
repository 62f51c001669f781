#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/RetryingProvider.h"

#include "ScriptedReplyProvider.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace zephra;
using namespace zephra::testing;

namespace {

std::exception_ptr networkError() { return std::make_exception_ptr(ProviderError::network("reset")); }

struct RecordedSleeps {
    std::mutex mutex;
    std::vector<double> waits;
};

std::shared_ptr<RetryingProvider> retrying(std::shared_ptr<ScriptedReplyProvider> base, int maxAttempts,
    std::shared_ptr<RecordedSleeps> sleeps, double jitter = 1.0)
{
    return std::make_shared<RetryingProvider>(base, maxAttempts, 1.0, 30.0, [jitter] { return jitter; },
        [sleeps](double seconds, std::stop_token) {
            std::lock_guard lock(sleeps->mutex);
            sleeps->waits.push_back(seconds);
        });
}

std::vector<ModelEvent> events(std::initializer_list<ModelEvent> list) { return list; }

const ModelEvent usage = ModelEvent::usage({ 1, 2, 3, 4 });
const ModelEvent stop = ModelEvent::stop(ModelStopReason::endTurn);
const ModelEvent hello = ModelEvent::text("hello");

}

TEST(RetryingProvider, RetriesFailuresBeforeContentWithBackOff)
{
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> {
        { {}, networkError() },
        { { usage }, networkError() },
        { { usage, stop }, networkError() },
        { { usage, hello, stop }, nullptr },
    });
    auto sleeps = std::make_shared<RecordedSleeps>();
    auto result = drain(retrying(base, 4, sleeps, 0.5)->stream(ModelRequest {}));

    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.events, events({ usage, hello, stop }));
    EXPECT_EQ(sleeps->waits, (std::vector<double> { 0.5, 1.0, 2.0 }));
    ASSERT_EQ(base->callCount(), 4u);
    auto requests = base->requests();
    for (auto& request : requests)
        EXPECT_EQ(request.id, requests.front().id) << "every attempt sends the identical request";
}

TEST(RetryingProvider, GivesUpAfterMaxAttemptsWithTheLastError)
{
    auto last = ProviderError::api(529, "overloaded_error", "fourth", true);
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> {
        { { usage }, networkError() },
        { {}, networkError() },
        { {}, networkError() },
        { { stop }, std::make_exception_ptr(last) },
    });
    auto sleeps = std::make_shared<RecordedSleeps>();
    auto result = drain(retrying(base, 4, sleeps)->stream(ModelRequest {}));

    EXPECT_EQ(base->callCount(), 4u);
    EXPECT_EQ(sleeps->waits.size(), 3u);
    EXPECT_EQ(result.events, events({ stop })) << "only the last attempt's held-back events";
    ASSERT_TRUE(result.error);
    try {
        std::rethrow_exception(result.error);
    } catch (const ProviderError& error) {
        EXPECT_EQ(error, last);
    }
}

TEST(RetryingProvider, NeverRetriesOnceContentWasDelivered)
{
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> {
        { { usage, stop, hello }, networkError() },
    });
    auto sleeps = std::make_shared<RecordedSleeps>();
    auto result = drain(retrying(base, 4, sleeps)->stream(ModelRequest {}));
    EXPECT_EQ(result.events, events({ usage, stop, hello }));
    EXPECT_TRUE(result.error);
    EXPECT_EQ(base->callCount(), 1u);
    EXPECT_TRUE(sleeps->waits.empty());
}

TEST(RetryingProvider, FailuresThatAreNeverRetried)
{
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(ProviderError::api(400, "invalid_request_error", "bad", false)),
        std::make_exception_ptr(ProviderError::invalidResponse("garbled")),
        std::make_exception_ptr(std::runtime_error("not a provider error")),
    };
    for (auto& failure : failures) {
        auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> { { { usage }, failure } });
        auto sleeps = std::make_shared<RecordedSleeps>();
        auto result = drain(retrying(base, 4, sleeps)->stream(ModelRequest {}));
        EXPECT_EQ(result.events, events({ usage }));
        EXPECT_EQ(result.error, failure);
        EXPECT_EQ(base->callCount(), 1u);
    }
}

TEST(RetryingProvider, BookkeepingOnlyReplyAndZeroAttempts)
{
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> {
        { { usage, stop }, nullptr },
        { {}, networkError() },
    });
    auto sleeps = std::make_shared<RecordedSleeps>();
    auto provider = retrying(base, 0, sleeps);
    EXPECT_EQ(provider->maxAttempts(), 1);

    auto complete = drain(provider->stream(ModelRequest {}));
    EXPECT_EQ(complete.events, events({ usage, stop }));
    EXPECT_FALSE(complete.error);

    auto failed = drain(provider->stream(ModelRequest {}));
    EXPECT_TRUE(failed.error) << "one attempt only";
    EXPECT_EQ(base->callCount(), 2u);
}

TEST(RetryingProvider, CancellingDuringAWaitStartsNoNewAttempt)
{
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> {
        { { usage }, networkError() },
        { { hello }, nullptr },
    });
    std::promise<void> waiting;
    std::promise<void> woke;
    auto provider = std::make_shared<RetryingProvider>(base, 4, 1.0, 30.0, [] { return 1.0; },
        [&](double, std::stop_token token) {
            waiting.set_value();
            std::mutex mutex;
            std::condition_variable_any condition;
            std::unique_lock lock(mutex);
            condition.wait(lock, token, [] { return false; });
            woke.set_value();
        });
    {
        auto stream = provider->stream(ModelRequest {});
        waiting.get_future().wait();
    } // dropping the stream cancels the retry loop
    woke.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(base->callCount(), 1u);
}

TEST(RetryingProvider, ConsumerCancellationWhileWaitingForAnEvent)
{
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> { { { hello }, nullptr } });
    auto provider = std::make_shared<RetryingProvider>(base, 4, 1.0, 30.0);
    std::stop_source stopper;
    stopper.request_stop();
    auto stream = provider->stream(ModelRequest {});
    EXPECT_THROW(stream.next(stopper.get_token()), CancellationError);
}
