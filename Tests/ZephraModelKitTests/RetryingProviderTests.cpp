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

// A steady clock that reads the given times in turn (the last one for ever):
// the retrying provider reads it at the start, at every event and at every
// failure, in that order.
RetryingProvider::Clock readings(std::vector<double> times)
{
    auto state = std::make_shared<std::pair<std::mutex, std::vector<double>>>();
    state->second = std::move(times);
    return [state] {
        std::lock_guard lock(state->first);
        double now = state->second.front();
        if (state->second.size() > 1)
            state->second.erase(state->second.begin());
        return now;
    };
}

// A stream given up at its idle limit is not started again: silence counts
// from the last event of any attempt, so a quiet model fails the reply at the
// limit instead of once per attempt.
TEST(RetryingProvider, SilenceAsLongAsTheLimitIsNotTriedAgain)
{
    struct Case {
        const char* name;
        std::vector<ScriptedReplyProvider::Reply> replies;
        std::vector<double> clock;
        std::size_t attempts;
        std::vector<ModelEvent> events;
        bool failed;
    };
    const std::vector<ScriptedReplyProvider::Reply> thenAnswer = {
        { {}, networkError() }, { {}, networkError() }, { { usage, hello, stop }, nullptr } };
    const Case cases[] = {
        { "no byte for the whole limit", { { {}, networkError() }, { { usage, hello, stop }, nullptr } }, { 0, 600 }, 1,
            {}, true },
        { "only the start, then silence", { { { usage }, networkError() }, { { usage, hello, stop }, nullptr } },
            { 0, 1, 601 }, 1, { usage }, true },
        { "short attempts under the limit", thenAnswer, { 0, 60, 121, 182, 183 }, 3, { usage, hello, stop }, false },
        { "short attempts adding up to the limit", thenAnswer, { 0, 300, 600 }, 2, {}, true },
    };
    for (const auto& c : cases) {
        auto base = std::make_shared<ScriptedReplyProvider>(c.replies);
        auto provider = std::make_shared<RetryingProvider>(base, 4, 1.0, 30.0, [] { return 1.0; },
            [](double, std::stop_token) { }, 600, readings(c.clock));
        auto result = drain(provider->stream(ModelRequest {}));
        EXPECT_EQ(base->callCount(), c.attempts) << c.name;
        EXPECT_EQ(result.events, c.events) << c.name;
        EXPECT_EQ(static_cast<bool>(result.error), c.failed) << c.name;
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

namespace {

// A base that sends nothing until its stream is dropped.
class SilentProvider final : public ModelProvider {
public:
    ModelEventStream stream(const ModelRequest&) const override { return ModelEventStream::pull(std::make_unique<Silence>()); }

private:
    class Silence final : public Channel<ModelEvent>::Source {
    public:
        bool fill(ValueQueue<ModelEvent>&, const std::stop_token& token) override
        {
            std::mutex mutex;
            std::condition_variable_any condition;
            std::unique_lock lock(mutex);
            condition.wait(lock, token, [] { return false; });
            throw CancellationError();
        }
    };
};

} // namespace

TEST(RetryingProvider, ConsumerCancellationWhileWaitingForAnEvent)
{
    // A base that answered at once could have its event queued before the
    // consumer asks, and a ready event is handed out whatever the token says.
    auto provider = std::make_shared<RetryingProvider>(std::make_shared<SilentProvider>(), 4, 1.0, 30.0);
    std::stop_source stopper;
    stopper.request_stop();
    auto stream = provider->stream(ModelRequest {});
    EXPECT_THROW(stream.next(stopper.get_token()), CancellationError);
}

namespace {

// A base whose reply is made as it is read, one event per call, noting the
// thread of each call; the reply ends with a network error.
class PulledReplyProvider final : public ModelProvider {
public:
    ModelEventStream stream(const ModelRequest&) const override
    {
        return ModelEventStream::pull(std::make_unique<Reply>(threads, events));
    }

    std::shared_ptr<std::vector<std::thread::id>> threads = std::make_shared<std::vector<std::thread::id>>();
    std::vector<ModelEvent> events;

private:
    class Reply final : public Channel<ModelEvent>::Source {
    public:
        Reply(std::shared_ptr<std::vector<std::thread::id>> threads, std::vector<ModelEvent> events)
            : m_threads(std::move(threads))
            , m_events(std::move(events))
        {
        }
        bool fill(ValueQueue<ModelEvent>& ready, const std::stop_token&) override
        {
            m_threads->push_back(std::this_thread::get_id());
            if (m_next == m_events.size())
                throw ProviderError::network("reset");
            ready.push_back(m_events[m_next++]);
            return true;
        }

    private:
        std::shared_ptr<std::vector<std::thread::id>> m_threads;
        std::vector<ModelEvent> m_events;
        std::size_t m_next = 0;
    };
};

} // namespace

TEST(RetryingProvider, OnceContentCameTheConsumerReadsTheRestOfTheAttemptItself)
{
    auto base = std::make_shared<PulledReplyProvider>();
    const ModelEvent world = ModelEvent::text("world");
    base->events = { usage, hello, world, stop };
    RetryingProvider provider(base, 4, 1.0, 30.0, [] { return 1.0; }, [](double, std::stop_token) {});
    auto result = drain(provider.stream(ModelRequest {}));

    EXPECT_EQ(result.events, events({ usage, hello, world, stop }));
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), ProviderError) << "passed on unchanged, never retried";
    // The retrying task reads up to the first content; the rest, the error
    // included, is made on the consumer's thread without a second hand-over.
    const auto consumer = std::this_thread::get_id();
    EXPECT_EQ(*base->threads,
        (std::vector<std::thread::id> { base->threads->at(0), base->threads->at(0), consumer, consumer, consumer }));
    EXPECT_NE(base->threads->at(0), consumer);
}

TEST(RetryingProvider, TheObserverHearsOfEachRetryWithItsReason)
{
    auto base = std::make_shared<ScriptedReplyProvider>(std::vector<ScriptedReplyProvider::Reply> {
        { {}, networkError() },
        { {}, networkError() },
        { {}, networkError() },
    });
    std::vector<RetryingProvider::Retry> heard;
    auto provider = std::make_shared<RetryingProvider>(base, 3, 1.0, 30.0, [] { return 1.0; },
        [](double, std::stop_token) {}, RetryingProvider::defaultSilenceLimit, RetryingProvider::Clock {},
        [&](const RetryingProvider::Retry& retry) { heard.push_back(retry); });
    auto result = drain(provider->stream(ModelRequest {}));
    EXPECT_TRUE(result.error);
    // Told before each wait, never after the last attempt.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].nextAttempt, 2);
    EXPECT_EQ(heard[1].nextAttempt, 3);
    EXPECT_EQ(heard[1].maxAttempts, 3);
    EXPECT_EQ(heard[0].delay, 1.0);
    EXPECT_EQ(heard[1].delay, 2.0);
    EXPECT_NE(heard[0].reason.find("reset"), std::string::npos) << heard[0].reason;
}
