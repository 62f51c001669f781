#pragma once

#include "ZephraModelKit/Support/TaskLocal.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace zephra {

// The one way to run work concurrently. Whoever starts work owns a scope (a
// session, an agent loop, a tool round, a job monitor, a stream's producer);
// the work runs on threads of that scope and ends with it:
//
// - A body is `void(std::stop_token)` or `void()`, may be move-only, and sees
//   the task-local bindings of the thread that spawned it.
// - Every spawned body runs exactly once, even after a stop (it then gets a
//   stopped token and can end at once), so a body that owns a stream's sender
//   or another duty always gets to close it.
// - One stop source cancels all of them: `requestStop`, the end of the scope,
//   or the optional parent token.
// - A body that throws reports its failure to the scope: `wait` rethrows the
//   first one (a real failure wins over a `CancellationError`), or
//   `onFailure` receives each one as it happens. Nothing ends the process.
// - `wait` returns once every body, including those spawned from inside
//   bodies, has ended and its thread has been joined. The destructor requests
//   a stop and then does the same, so an owner's shutdown returns only when
//   its work has ended. Threads of bodies that ended are joined at the next
//   `spawn`, so a long-lived scope does not collect them.
// - With a `limit`, at most that many bodies run at once; the rest wait in
//   the order they were spawned.
//
// A body may end its own scope (the last owner of the scope's owner may go
// away on one of its threads): the scope then stops and joins every other
// thread, and the body's own thread, which cannot join itself, is joined by
// a process-wide reaper as soon as it returns. A body cannot `wait` for its
// own scope: that throws `std::logic_error`.
class TaskScope {
public:
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    struct Options {
        std::size_t limit = unlimited;
        // A stop there stops the scope too.
        std::stop_token parent {};
        // Receives each failure on the failing body's thread; the failure is
        // then not kept for `wait`. Must not throw.
        std::function<void(std::exception_ptr)> onFailure {};
    };

    TaskScope();
    explicit TaskScope(Options options);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    template<typename Body>
    void spawn(Body&& body)
    {
        using Stored = std::decay_t<Body>;
        static_assert(std::is_invocable_v<Stored&, std::stop_token> || std::is_invocable_v<Stored&>,
            "a task body takes a std::stop_token or nothing");
        enqueue(std::make_unique<BodyWork<Stored>>(TaskLocalContext::current(), std::forward<Body>(body)));
    }

    void requestStop() { m_state->stop.request_stop(); }
    std::stop_token stopToken() const { return m_state->stop.get_token(); }
    bool stopRequested() const { return m_state->stop.stop_requested(); }

    // Waits for every body and joins their threads; rethrows the first
    // failure not yet reported, once.
    void wait();

private:
    struct Work {
        virtual ~Work() = default;
        virtual void run(std::stop_token token) = 0;
    };

    template<typename Body>
    struct BodyWork final : Work {
        template<typename B>
        BodyWork(std::shared_ptr<const TaskLocalContext::Bindings> bindings, B&& body)
            : bindings(std::move(bindings))
            , body(std::forward<B>(body))
        {
        }
        void run(std::stop_token token) override
        {
            TaskLocalContext::Scope scope(std::move(bindings));
            if constexpr (std::is_invocable_v<Body&, std::stop_token>)
                body(std::move(token));
            else
                body();
        }
        std::shared_ptr<const TaskLocalContext::Bindings> bindings;
        Body body;
    };

    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    struct RequestStop {
        std::stop_source source;
        void operator()() const { source.request_stop(); }
    };

    // Shared with the workers, so that a worker whose body ended the scope
    // can still finish its bookkeeping.
    struct State {
        std::size_t limit;
        std::function<void(std::exception_ptr)> onFailure;
        std::stop_source stop;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::unique_ptr<Work>> queue;
        std::list<Worker> workers;
        std::size_t running = 0; // workers not yet finished
        std::size_t pending = 0; // bodies queued or running
        std::exception_ptr failure;
    };

    void enqueue(std::unique_ptr<Work> work);
    static void workerLoop(std::shared_ptr<State> state, Worker& self);
    static void record(State& state, std::exception_ptr failure);
    static void join(std::list<Worker>& workers);
    void endFromOwnBody();

    std::shared_ptr<State> m_state;
    std::optional<std::stop_callback<RequestStop>> m_parentLink;
};

} // namespace zephra
