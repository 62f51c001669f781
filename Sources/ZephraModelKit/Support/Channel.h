#pragma once

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/ValueQueue.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace zephra {

template<typename T>
class ChannelSender;

// The receiving end of an unbounded stream of values that ends normally or with
// an error. Dropping the receiver requests a stop of its producer (see
// `ChannelSender::stopToken`), so an abandoned stream stops the work behind it.
//
// Values come from a producer on another thread (`make`, `produce`), or are
// made on the consumer's own thread as it asks for them (`pull`). The second
// form is for values that allocate one by one (text, JSON): another thread
// hands over its work in bulk, and the values are made, used and freed on the
// reading thread, so no allocator lock is fought over per value.
template<typename T>
class Channel {
public:
    // The maker of a pulled stream's values, called only on the consumer's
    // thread from `next`.
    class Source {
    public:
        virtual ~Source() = default;
        // Appends the next values to `ready` (possibly none) and returns false
        // once there will be no more. Throwing fails the stream after the
        // values already appended; throwing `CancellationError` (when `token`,
        // the one given to `next`, fires) only ends that call of `next`, and
        // the source answers later calls as it sees fit (going on, or ending).
        virtual bool fill(ValueQueue<T>& ready, const std::stop_token& token) = 0;
    };

    static std::pair<ChannelSender<T>, Channel<T>> make()
    {
        auto state = std::make_shared<State>();
        return { ChannelSender<T>(state), Channel<T>(state) };
    }

    // Runs `body(sender)` on a thread that the returned receiver owns:
    // dropping or cancelling the receiver stops the body (through the
    // sender's stop token) and returns once it has ended. A body that ends
    // without closing the stream, or throws, fails it.
    template<typename Body>
    static Channel<T> produce(Body&& body)
    {
        auto [sender, channel] = make();
        channel.m_producer = std::make_unique<TaskScope>();
        channel.m_producer->spawn([out = std::move(sender), body = std::forward<Body>(body)]() mutable {
            try {
                body(out);
            } catch (...) {
                out.fail(std::current_exception());
            }
        });
        return std::move(channel);
    }

    // A stream whose values `source` makes on the consumer's thread. Dropping
    // or cancelling the receiver destroys the source.
    static Channel<T> pull(std::unique_ptr<Source> source)
    {
        Channel<T> channel(nullptr);
        channel.m_source = std::move(source);
        return channel;
    }

    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
            m_ready = std::move(other.m_ready);
            m_producer = std::move(other.m_producer);
            m_source = std::move(other.m_source);
            m_sourceEnded = other.m_sourceEnded;
            m_sourceError = std::move(other.m_sourceError);
        }
        return *this;
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { release(); }

    // The next value; absent at a normal end. Rethrows the error the stream was
    // closed with. Throws `CancellationError` when `token` fires while waiting.
    std::optional<T> next(const std::stop_token& token = {})
    {
        while (m_ready.empty()) {
            if (m_source) {
                if (!pullMore(token))
                    return std::nullopt;
            } else if (!m_state || !receiveMore(token)) {
                return std::nullopt;
            }
        }
        // Moved once, into what is returned.
        std::optional<T> value(std::move(m_ready.front()));
        m_ready.pop_front();
        return value;
    }

    // Stops the producer and discards what it still sends.
    void cancel() { release(); }

private:
    friend class ChannelSender<T>;
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        ValueQueue<T> items;
        bool closed = false;
        bool consumerWaiting = false;
        std::exception_ptr error;
        std::stop_source stop;
        // Set when the producer handed the rest of the stream over (`forward`).
        std::unique_ptr<Channel<T>> continuation;
    };

    explicit Channel(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    // Waits for what the producer sent. False at the end of the stream;
    // throws its error.
    bool receiveMore(const std::stop_token& token)
    {
        std::unique_ptr<Channel<T>> continuation;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->consumerWaiting = true;
            bool ready = m_state->changed.wait(lock, token, [&] { return !m_state->items.empty() || m_state->closed; });
            m_state->consumerWaiting = false;
            if (!ready)
                throw CancellationError();
            // Take everything that is there in one go: one lock per batch, not
            // per value, keeps fast producers cheap.
            m_ready.swap(m_state->items);
            if (!m_ready.empty())
                return true;
            if (!m_state->continuation) {
                if (m_state->error)
                    std::rethrow_exception(m_state->error);
                return false;
            }
            continuation = std::move(m_state->continuation);
        }
        // The rest comes from the stream handed over; our producer has ended
        // its part, so replacing it (and joining it) is quick.
        *this = std::move(*continuation);
        return true;
    }

    // Asks the source for more. False at the end of the stream; throws its
    // error, after the values made before it.
    bool pullMore(const std::stop_token& token)
    {
        if (m_sourceEnded) {
            if (m_sourceError)
                std::rethrow_exception(m_sourceError);
            return false;
        }
        try {
            if (!m_source->fill(m_ready, token))
                m_sourceEnded = true;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            m_sourceEnded = true;
            m_sourceError = std::current_exception();
        }
        return true;
    }

    void release()
    {
        m_source.reset();
        m_sourceEnded = true;
        m_sourceError = nullptr;
        if (!m_state) {
            m_ready.clear();
            return;
        }
        m_state->stop.request_stop();
        std::unique_ptr<Channel<T>> continuation;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->items.clear();
            continuation = std::move(m_state->continuation);
        }
        continuation.reset(); // outside the lock: it joins its own producer
        m_ready.clear();
        m_state.reset();
        m_producer.reset(); // joins it; the stop above ends its wait
    }

    std::shared_ptr<State> m_state;
    ValueQueue<T> m_ready; // taken from the shared queue, not yet returned
    std::unique_ptr<TaskScope> m_producer; // when this receiver owns its producer
    std::unique_ptr<Source> m_source; // a pulled stream's
    bool m_sourceEnded = false;
    std::exception_ptr m_sourceError;
};

template<typename T>
class ChannelSender {
public:
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept
    {
        if (this != &other) {
            abandon();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ChannelSender(const ChannelSender&) = delete;
    ChannelSender& operator=(const ChannelSender&) = delete;

    // A producer that goes away without closing its stream has failed; the
    // consumer must not mistake that for a complete stream.
    ~ChannelSender() { abandon(); }

    // Returns false when the consumer is gone; the value is dropped then.
    bool send(T value)
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed || m_state->stop.stop_requested())
            return false;
        m_state->items.push_back(std::move(value));
        if (m_state->consumerWaiting)
            m_state->changed.notify_one();
        return true;
    }

    // Sends every value of `values` under one lock and empties it. Returns
    // false when the consumer is gone.
    template<typename Container>
    bool sendAll(Container& values)
    {
        std::lock_guard lock(m_state->mutex);
        bool open = !m_state->closed && !m_state->stop.stop_requested();
        if (open) {
            for (auto& value : values)
                m_state->items.push_back(std::move(value));
            if (m_state->consumerWaiting && !values.empty())
                m_state->changed.notify_one();
        }
        values.clear();
        return open;
    }

    void finish() { close(nullptr); }
    void fail(std::exception_ptr error) { close(std::move(error)); }

    // Ends this stream by handing the consumer `rest`: after the values sent so
    // far it reads those of `rest`, and its end or error, itself. For a
    // producer that would only pass the rest on unchanged; the values then do
    // not change threads twice. Dropped (and so stopped) when the consumer is
    // gone or the stream already ended.
    void forward(Channel<T> rest)
    {
        auto handed = std::make_unique<Channel<T>>(std::move(rest));
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->closed && !m_state->stop.stop_requested()) {
                m_state->closed = true;
                m_state->continuation = std::move(handed);
                m_state->changed.notify_all();
            }
        }
    }

    // Triggered when the consumer drops or cancels the stream.
    std::stop_token stopToken() const { return m_state->stop.get_token(); }
    bool isCancelled() const { return m_state->stop.stop_requested(); }

private:
    friend class Channel<T>;
    using State = typename Channel<T>::State;

    explicit ChannelSender(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    // The state stays so that sending after the end, or asking for the stop
    // token, still answers.
    void close(std::exception_ptr error)
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        if (!m_state->closed) {
            m_state->closed = true;
            m_state->error = std::move(error);
        }
        m_state->changed.notify_all();
    }

    // Closing is idempotent, so this only fails a stream still open.
    void abandon()
    {
        if (m_state)
            close(std::make_exception_ptr(std::runtime_error("the stream's producer ended without finishing")));
    }

    std::shared_ptr<State> m_state;
};

} // namespace zephra
