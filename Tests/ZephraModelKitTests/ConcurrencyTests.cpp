#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Channel.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/TaskLocal.h"
#include "ZephraModelKit/Support/ValueQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace zephra;

namespace {

template<typename T>
std::vector<T> drain(Channel<T>& channel)
{
    std::vector<T> values;
    while (auto value = channel.next())
        values.push_back(*value);
    return values;
}

std::string errorText(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

// Channel

// Values added while earlier ones are still waiting keep their turn, and a
// drained queue starts again at the front of its storage.
TEST(ValueQueue, TakesValuesInTheOrderTheyCame)
{
    ValueQueue<std::string> queue;
    queue.push_back("a");
    queue.push_back("b");
    EXPECT_EQ(queue.front(), "a");
    queue.pop_front();
    queue.emplace_back(1, 'c');
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(queue.begin(), queue.end()), (std::vector<std::string> { "b", "c" }));
    queue.pop_front();
    queue.pop_front();
    EXPECT_TRUE(queue.empty());
    queue.push_back("d");
    EXPECT_EQ(queue.front(), "d");
    EXPECT_EQ(queue[0], "d");
}

TEST(Channel, ValuesArriveInOrderThenTheEnd)
{
    auto [sender, channel] = Channel<int>::make();
    std::thread producer([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 1000; ++i)
            sender.send(i);
        sender.finish();
    });
    std::vector<int> values = drain(channel);
    producer.join();
    ASSERT_EQ(values.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(values[i], i);
    EXPECT_EQ(channel.next(), std::nullopt) << "the end repeats";
}

TEST(Channel, ErrorComesAfterTheValuesSentBeforeIt)
{
    auto [sender, channel] = Channel<std::string>::make();
    sender.send("a");
    sender.send("b");
    sender.fail(std::make_exception_ptr(std::runtime_error("overloaded")));
    EXPECT_FALSE(sender.send("after the end"));
    EXPECT_FALSE(sender.isCancelled());
    EXPECT_EQ(channel.next(), "a");
    EXPECT_EQ(channel.next(), "b");
    EXPECT_EQ(errorText([&] { channel.next(); }), "overloaded");
}

TEST(Channel, AProducerThatVanishesIsAFailureNotAnEnd)
{
    auto [sender, channel] = Channel<int>::make();
    {
        auto gone = std::move(sender);
        gone.send(1);
    }
    EXPECT_EQ(channel.next(), 1);
    EXPECT_EQ(errorText([&] { channel.next(); }), "the stream's producer ended without finishing");
}

TEST(Channel, ReplacingASenderFailsTheStreamItHeld)
{
    auto [firstSender, firstChannel] = Channel<int>::make();
    auto [secondSender, secondChannel] = Channel<int>::make();
    firstSender = std::move(secondSender);
    EXPECT_EQ(errorText([&] { firstChannel.next(); }), "the stream's producer ended without finishing");
    firstSender.send(2);
    firstSender.finish();
    EXPECT_EQ(drain(secondChannel), std::vector<int> { 2 });
}

TEST(Channel, DroppingOrCancellingTheConsumerStopsTheProducer)
{
    for (bool cancel : { false, true }) {
        auto [sender, channel] = Channel<int>::make();
        std::promise<bool> producerSawStop;
        std::thread producer([&, sender = std::move(sender)]() mutable {
            sender.send(1);
            // Waits until the consumer goes away; an hour stands for "forever".
            bool stopped = !sleepFor(3600, sender.stopToken());
            producerSawStop.set_value(stopped && sender.isCancelled() && !sender.send(2));
        });
        EXPECT_EQ(channel.next(), 1);
        if (cancel) {
            channel.cancel();
        } else {
            auto dropped = std::move(channel);
        }
        EXPECT_TRUE(producerSawStop.get_future().get()) << (cancel ? "cancel" : "drop");
        producer.join();
    }
}

TEST(Channel, MoveAssigningTheConsumerStopsTheOneItReplaces)
{
    auto [firstSender, firstChannel] = Channel<int>::make();
    auto [secondSender, secondChannel] = Channel<int>::make();
    firstChannel = std::move(secondChannel);
    EXPECT_TRUE(firstSender.isCancelled());
    EXPECT_FALSE(secondSender.isCancelled());
    secondSender.send(7);
    EXPECT_EQ(firstChannel.next(), 7);
}

TEST(Channel, NextThrowsCancellationWhenItsTokenFires)
{
    auto [sender, channel] = Channel<int>::make();
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_THROW(channel.next(stop.get_token()), CancellationError);
    stopper.join();
    EXPECT_FALSE(sender.isCancelled()) << "a cancelled wait leaves the stream alive";
    sender.send(3);
    EXPECT_EQ(channel.next(), 3);
}

namespace {

// Makes 0, 1, 2… in batches of `batch`, `batches` times, noting the thread of
// each call; then ends, or fails with `error`. Throws CancellationError (and
// can go on afterwards) when the consumer's token has fired.
class CountingSource final : public Channel<int>::Source {
public:
    struct Record {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        bool destroyed = false;
    };

    CountingSource(std::shared_ptr<Record> record, int batch, int batches, std::string error = {})
        : m_record(std::move(record))
        , m_batch(batch)
        , m_batches(batches)
        , m_error(std::move(error))
    {
    }
    ~CountingSource() override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->destroyed = true;
    }

    bool fill(ValueQueue<int>& ready, const std::stop_token& token) override
    {
        checkCancellation(token);
        {
            std::lock_guard lock(m_record->mutex);
            m_record->threads.push_back(std::this_thread::get_id());
        }
        if (m_batches-- == 0) {
            if (!m_error.empty())
                throw std::runtime_error(m_error);
            return false;
        }
        for (int i = 0; i < m_batch; ++i)
            ready.push_back(m_next++);
        return true;
    }

private:
    std::shared_ptr<Record> m_record;
    int m_batch;
    int m_batches;
    std::string m_error;
    int m_next = 0;
};

Channel<int> counting(std::shared_ptr<CountingSource::Record> record, int batch, int batches, std::string error = {})
{
    return Channel<int>::pull(std::make_unique<CountingSource>(std::move(record), batch, batches, std::move(error)));
}

} // namespace

TEST(Channel, PulledValuesAreMadeOnTheConsumersThreadThenTheEndOrTheError)
{
    for (std::string error : { "", "broken" }) {
        auto record = std::make_shared<CountingSource::Record>();
        auto channel = counting(record, 3, 2, error);
        std::vector<int> values;
        std::string ending = errorText([&] {
            while (auto value = channel.next())
                values.push_back(*value);
        });
        EXPECT_EQ(values, (std::vector<int> { 0, 1, 2, 3, 4, 5 })) << error;
        EXPECT_EQ(ending, error.empty() ? "no error" : error);
        EXPECT_EQ(errorText([&] { channel.next(); }), ending) << "the end repeats";
        EXPECT_EQ(record->threads, std::vector<std::thread::id>(3, std::this_thread::get_id()))
            << "one call per batch, one for the end, none after it";
    }
}

TEST(Channel, APulledStreamStoppedWhileWaitingGoesOnAndIsDestroyedWhenDropped)
{
    auto record = std::make_shared<CountingSource::Record>();
    auto channel = counting(record, 1, 3);
    EXPECT_EQ(channel.next(), 0);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(channel.next(stop.get_token()), CancellationError);
    EXPECT_EQ(channel.next(), 1);
    EXPECT_FALSE(record->destroyed);
    channel.cancel();
    EXPECT_TRUE(record->destroyed);
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, AForwardedStreamFollowsTheValuesSentBeforeIt)
{
    // The rest is a pulled stream: after the hand-over its values are made on
    // the consumer's thread, not on the producer's.
    auto record = std::make_shared<CountingSource::Record>();
    std::promise<std::thread::id> producerThread;
    auto channel = Channel<int>::produce([&](ChannelSender<int>& out) {
        producerThread.set_value(std::this_thread::get_id());
        out.send(-1);
        auto rest = counting(record, 2, 2, "rest failed");
        EXPECT_EQ(rest.next(), 0);
        out.send(0);
        out.forward(std::move(rest));
    });
    std::vector<int> values;
    std::string ending = errorText([&] {
        while (auto value = channel.next())
            values.push_back(*value);
    });
    EXPECT_EQ(values, (std::vector<int> { -1, 0, 1, 2, 3 }));
    EXPECT_EQ(ending, "rest failed") << "the rest's end is the stream's";
    auto producer = producerThread.get_future().get();
    EXPECT_EQ(record->threads,
        (std::vector<std::thread::id> { producer, std::this_thread::get_id(), std::this_thread::get_id() }));
}

TEST(Channel, ForwardingToAStreamNoLongerReadStopsTheRest)
{
    for (bool consumerGone : { true, false }) {
        auto [sender, channel] = Channel<int>::make();
        auto [restSender, rest] = Channel<int>::make();
        if (consumerGone)
            channel.cancel();
        else
            sender.finish();
        sender.forward(std::move(rest));
        EXPECT_TRUE(restSender.isCancelled()) << consumerGone;
        EXPECT_FALSE(restSender.send(1));
    }
}

TEST(Channel, CancellationIsNotAFailure)
{
    try {
        checkCancellation(std::stop_token {});
        std::stop_source stop;
        stop.request_stop();
        checkCancellation(stop.get_token());
        FAIL() << "no cancellation";
    } catch (const std::runtime_error&) {
        FAIL() << "cancellation looked like a failure";
    } catch (const CancellationError& error) {
        EXPECT_STREQ(error.what(), "cancelled");
    }
}

// TaskScope with a limit

namespace {

// Counts tasks running at once and remembers the most seen.
struct Occupancy {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int entered = 0;
    bool gaveUp = false;

    // Returns how many tasks entered before this one.
    int enter()
    {
        std::lock_guard lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        return entered++;
    }
    void leave()
    {
        std::lock_guard lock(mutex);
        --running;
    }
    // Waits until `count` tasks have run together (the last of them may
    // already have left when a waiter wakes); the generous limit only turns a
    // broken group into a failure instead of a hang, once for all tasks.
    bool awaitRunning(int count)
    {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(60), [&] { return most >= count || gaveUp; }) && !gaveUp)
            return true;
        gaveUp = true;
        changed.notify_all();
        return false;
    }
};

} // namespace

TEST(TaskScopeLimit, RunsUpToItsLimitAtOnceAndNeverMore)
{
    for (std::size_t limit : { 1u, 3u }) {
        TaskScope group({ .limit = limit });
        Occupancy occupancy;
        std::atomic<int> reachedLimit = 0;
        std::atomic<int> done = 0;
        // A first task leaves an idle worker behind, which later adds must not rely on alone.
        group.spawn([&] { ++done; });
        group.wait();
        for (int i = 0; i < 12; ++i) {
            group.spawn([&] {
                // Only the first tasks wait for each other: later ones may
                // find the others already done.
                if (occupancy.enter() < static_cast<int>(limit) && occupancy.awaitRunning(static_cast<int>(limit)))
                    ++reachedLimit;
                std::this_thread::yield();
                occupancy.leave();
                ++done;
            });
        }
        group.wait();
        EXPECT_EQ(done, 13);
        EXPECT_EQ(occupancy.most, static_cast<int>(limit));
        EXPECT_EQ(reachedLimit, static_cast<int>(limit));
    }
}

TEST(TaskScopeLimit, WaitAllRethrowsTheFirstFailureAfterEverythingRan)
{
    TaskScope group({ .limit = 1 }); // one at a time, so "first" is the order of adding
    std::atomic<int> ran = 0;
    group.spawn([&] { ++ran; });
    group.spawn([&] { ++ran; throw std::runtime_error("first"); });
    group.spawn([&] { ++ran; });
    group.spawn([&] { ++ran; throw std::runtime_error("second"); });
    EXPECT_EQ(errorText([&] { group.wait(); }), "first");
    EXPECT_EQ(ran, 4);

    group.spawn([&] { ++ran; });
    EXPECT_NO_THROW(group.wait()) << "a failure is reported once";
    EXPECT_EQ(ran, 5);
}

TEST(TaskScopeLimit, DestructionWaitsForTheWork)
{
    std::atomic<int> ran = 0;
    {
        TaskScope group({ .limit = 2 });
        for (int i = 0; i < 6; ++i)
            group.spawn([&] { std::this_thread::yield(); ++ran; });
    }
    EXPECT_EQ(ran, 6);
}

TEST(TaskScopeLimit, TasksMayAddMoreWork)
{
    TaskScope group({ .limit = 2 });
    std::atomic<int> ran = 0;
    group.spawn([&] {
        ++ran;
        group.spawn([&] { ++ran; });
    });
    group.wait();
    EXPECT_EQ(ran, 2);
}

// TaskLocal

namespace {
const TaskLocal<int> requestNumber;
const TaskLocal<std::string> requestName;
} // namespace

TEST(TaskLocal, InnerBindingShadowsOuter)
{
    EXPECT_EQ(requestNumber.get(), std::nullopt);
    requestNumber.withValue(1, [] {
        EXPECT_EQ(requestNumber.get(), 1);
        requestName.withValue("inner", [] {
            requestNumber.withValue(2, [] {
                EXPECT_EQ(requestNumber.get(), 2);
                EXPECT_EQ(requestName.get(), "inner");
            });
        });
        EXPECT_EQ(requestNumber.get(), 1);
        EXPECT_EQ(requestName.get(), std::nullopt);
    });
    EXPECT_EQ(requestNumber.get(), std::nullopt);
}

TEST(TaskLocal, BindingIsRemovedWhenTheBodyThrows)
{
    EXPECT_THROW(requestNumber.withValue(9, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(requestNumber.get(), std::nullopt);
    EXPECT_EQ(requestNumber.withValue(4, [] { return *requestNumber.get() * 2; }), 8);
}

TEST(TaskLocal, SpawnedTaskKeepsItsParentsBindingsAfterTheParentLeft)
{
    std::promise<void> parentLeft;
    std::promise<std::pair<std::optional<int>, std::optional<int>>> seen;
    TaskScope tasks;
    requestNumber.withValue(1, [&] {
        requestNumber.withValue(2, [&] {
            tasks.spawn([&] {
                auto before = requestNumber.get();
                parentLeft.get_future().wait();
                seen.set_value({ before, requestNumber.get() });
            });
        });
    });
    parentLeft.set_value();
    auto [before, after] = seen.get_future().get();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 2);
}

TEST(TaskLocal, GroupTasksSeeTheBindingsOfWhereTheyWereAdded)
{
    TaskScope group({ .limit = 1 }); // one worker runs them all, so bindings must not leak between tasks
    std::mutex mutex;
    std::vector<std::optional<int>> seen(4);
    auto record = [&](int index) {
        return [&, index] {
            std::lock_guard lock(mutex);
            seen[index] = requestNumber.get();
        };
    };
    requestNumber.withValue(1, [&] {
        group.spawn(record(0));
        requestNumber.withValue(2, [&] { group.spawn(record(1)); });
        group.spawn(record(2));
    });
    group.spawn(record(3));
    group.wait();
    EXPECT_EQ(seen, (std::vector<std::optional<int>> { 1, 2, 1, std::nullopt }));
}

// sleepFor

TEST(SleepFor, ReturnsEarlyWhenStopped)
{
    const double waits[] = { 3600, 1e300, std::numeric_limits<double>::infinity() };
    for (double seconds : waits) {
        std::stop_source stop;
        std::thread stopper([&] { stop.request_stop(); });
        EXPECT_FALSE(sleepFor(seconds, stop.get_token())) << seconds;
        stopper.join();
    }
}

TEST(SleepFor, ReportsWhetherItSleptTheWholeTime)
{
    std::stop_source stop;
    EXPECT_TRUE(sleepFor(0.001, stop.get_token()));
    EXPECT_TRUE(sleepFor(0, stop.get_token()));
    EXPECT_TRUE(sleepFor(-1, std::stop_token {}));
    EXPECT_TRUE(sleepFor(std::nan(""), std::stop_token {}));
    stop.request_stop();
    EXPECT_FALSE(sleepFor(0, stop.get_token()));
    EXPECT_FALSE(sleepFor(1, stop.get_token()));
}
