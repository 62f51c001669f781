#include "ZephraModelKit/Support/TaskScope.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include <algorithm>
#include <stdexcept>

namespace zephra {

namespace {

// The scope whose body the current thread runs.
thread_local const void* t_currentScope = nullptr;

bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Joins threads whose scope ended from inside them, once they return. Its
// own thread is joined when the process ends.
class ThreadReaper {
public:
    static ThreadReaper& shared()
    {
        static ThreadReaper reaper;
        return reaper;
    }

    void adopt(std::thread thread)
    {
        std::lock_guard lock(m_mutex);
        m_adopted.push_back(std::move(thread));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_changed.notify_one();
    }

    ~ThreadReaper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_closing || !m_adopted.empty(); });
            if (m_adopted.empty())
                return;
            auto thread = std::move(m_adopted.front());
            m_adopted.pop_front();
            lock.unlock();
            thread.join();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::thread> m_adopted;
    bool m_closing = false;
    std::thread m_thread;
};

} // namespace

TaskScope::TaskScope()
    : TaskScope(Options {})
{
}

TaskScope::TaskScope(Options options)
    : m_state(std::make_shared<State>())
{
    m_state->limit = options.limit == 0 ? 1 : options.limit;
    m_state->onFailure = std::move(options.onFailure);
    if (options.parent.stop_possible())
        m_parentLink.emplace(options.parent, RequestStop { m_state->stop });
}

TaskScope::~TaskScope()
{
    // Unlinked first: the parent's callback must not run into a scope that is going away.
    m_parentLink.reset();
    m_state->stop.request_stop();
    if (t_currentScope == m_state.get()) {
        endFromOwnBody();
        return;
    }
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->pending == 0 && m_state->running == 0; });
    auto workers = std::exchange(m_state->workers, {});
    lock.unlock();
    join(workers);
}

void TaskScope::endFromOwnBody()
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    // The other workers drain the queue before they finish; this one is
    // still inside its body.
    state.changed.wait(lock, [&] { return state.running == 1; });
    auto self = std::find_if(state.workers.begin(), state.workers.end(),
        [](const Worker& worker) { return worker.thread.get_id() == std::this_thread::get_id(); });
    std::thread ownThread = std::move(self->thread);
    // The entry stays in the shared state: the worker marks it when it ends.
    std::list<Worker> others;
    others.splice(others.end(), state.workers, state.workers.begin(), self);
    others.splice(others.end(), state.workers, std::next(self), state.workers.end());
    lock.unlock();
    join(others);
    ThreadReaper::shared().adopt(std::move(ownThread));
}

void TaskScope::wait()
{
    if (t_currentScope == m_state.get())
        throw std::logic_error("a task scope cannot wait for itself");
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->pending == 0 && m_state->running == 0; });
    auto workers = std::exchange(m_state->workers, {});
    auto failure = std::exchange(m_state->failure, nullptr);
    lock.unlock();
    join(workers);
    if (failure)
        std::rethrow_exception(failure);
}

void TaskScope::join(std::list<Worker>& workers)
{
    for (auto& worker : workers)
        worker.thread.join();
}

void TaskScope::enqueue(std::unique_ptr<Work> work)
{
    State& state = *m_state;
    std::list<Worker> finished;
    {
        std::lock_guard lock(state.mutex);
        state.queue.push_back(std::move(work));
        ++state.pending;
        // A running worker takes queued work when its body ends, so a new one
        // is only needed below the limit.
        if (state.running < state.limit) {
            auto& worker = state.workers.emplace_back();
            try {
                worker.thread = std::thread([state = m_state, &worker] { workerLoop(state, worker); });
            } catch (...) {
                state.workers.pop_back();
                state.queue.pop_back();
                --state.pending;
                throw;
            }
            ++state.running;
        }
        for (auto it = state.workers.begin(); it != state.workers.end();) {
            auto next = std::next(it);
            if (it->finished)
                finished.splice(finished.end(), state.workers, it);
            it = next;
        }
    }
    join(finished);
}

void TaskScope::workerLoop(std::shared_ptr<State> state, Worker& self)
{
    t_currentScope = state.get();
    std::unique_lock lock(state->mutex);
    while (!state->queue.empty()) {
        auto work = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            work->run(state->stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
        // What the body captured goes away before the scope can count it as ended.
        work.reset();
        if (failure)
            record(*state, std::move(failure));
        lock.lock();
        --state->pending;
        if (state->pending == 0)
            state->changed.notify_all();
    }
    --state->running;
    self.finished = true;
    state->changed.notify_all();
}

void TaskScope::record(State& state, std::exception_ptr failure)
{
    if (state.onFailure) {
        state.onFailure(std::move(failure));
        return;
    }
    std::lock_guard lock(state.mutex);
    if (!state.failure || (isCancellation(state.failure) && !isCancellation(failure)))
        state.failure = std::move(failure);
}

} // namespace zephra
