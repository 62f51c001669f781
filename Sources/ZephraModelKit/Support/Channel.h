#pragma once

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <condition_variable>
#include <deque>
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
template<typename T>
class Channel {
public:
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

    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
            m_ready = std::move(other.m_ready);
            m_producer = std::move(other.m_producer);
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
        if (m_ready.empty()) {
            std::unique_lock lock(m_state->mutex);
            m_state->consumerWaiting = true;
            bool ready = m_state->changed.wait(lock, token, [&] { return !m_state->items.empty() || m_state->closed; });
            m_state->consumerWaiting = false;
            if (!ready)
                throw CancellationError();
            // Take everything that is there in one go: one lock per batch, not
            // per value, keeps fast producers cheap.
            m_ready.swap(m_state->items);
            if (m_ready.empty()) {
                if (m_state->error)
                    std::rethrow_exception(m_state->error);
                return std::nullopt;
            }
        }
        T value = std::move(m_ready.front());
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
        std::deque<T> items;
        bool closed = false;
        bool consumerWaiting = false;
        std::exception_ptr error;
        std::stop_source stop;
    };

    explicit Channel(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    void release()
    {
        if (!m_state)
            return;
        m_state->stop.request_stop();
        {
            std::lock_guard lock(m_state->mutex);
            m_state->items.clear();
        }
        m_ready.clear();
        m_state.reset();
        m_producer.reset(); // joins it; the stop above ends its wait
    }

    std::shared_ptr<State> m_state;
    std::deque<T> m_ready; // taken from the shared queue, not yet returned
    std::unique_ptr<TaskScope> m_producer; // when this receiver owns its producer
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
