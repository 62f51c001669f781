#include "ZephraModelKit/Support/TaskScope.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include <cstdio>
#include <stdexcept>

namespace zephra {

namespace {

// The scope whose body the current thread runs; guards against a scope
// waiting for itself.
thread_local const TaskScope* t_currentScope = nullptr;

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

} // namespace

TaskScope::TaskScope()
    : TaskScope(Options {})
{
}

TaskScope::TaskScope(Options options)
    : m_limit(options.limit == 0 ? 1 : options.limit)
    , m_onFailure(std::move(options.onFailure))
{
    if (options.parent.stop_possible())
        m_parentLink.emplace(options.parent, RequestStop { m_stop });
}

TaskScope::~TaskScope()
{
    if (t_currentScope == this) {
        std::fputs("zephra: a task scope was destroyed by one of its own tasks\n", stderr);
        std::terminate();
    }
    // Unlinked first: the parent's callback must not run into a scope that is going away.
    m_parentLink.reset();
    m_stop.request_stop();
    std::unique_lock lock(m_mutex);
    auto workers = settle(lock);
    lock.unlock();
    join(workers);
}

void TaskScope::wait()
{
    if (t_currentScope == this)
        throw std::logic_error("a task scope cannot wait for itself");
    std::unique_lock lock(m_mutex);
    auto workers = settle(lock);
    auto failure = std::exchange(m_failure, nullptr);
    lock.unlock();
    join(workers);
    if (failure)
        std::rethrow_exception(failure);
}

std::list<TaskScope::Worker> TaskScope::settle(std::unique_lock<std::mutex>& lock)
{
    m_changed.wait(lock, [&] { return m_pending == 0 && m_running == 0; });
    return std::exchange(m_workers, {});
}

void TaskScope::join(std::list<Worker>& workers)
{
    for (auto& worker : workers)
        worker.thread.join();
}

void TaskScope::enqueue(std::unique_ptr<Work> work)
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
        ++m_pending;
        // A running worker takes queued work when its body ends, so a new one
        // is only needed below the limit.
        if (m_running < m_limit) {
            auto& worker = m_workers.emplace_back();
            try {
                worker.thread = std::thread([this, &worker] { workerLoop(worker); });
            } catch (...) {
                m_workers.pop_back();
                m_queue.pop_back();
                --m_pending;
                throw;
            }
            ++m_running;
        }
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            auto next = std::next(it);
            if (it->finished)
                finished.splice(finished.end(), m_workers, it);
            it = next;
        }
    }
    join(finished);
}

void TaskScope::workerLoop(Worker& self)
{
    t_currentScope = this;
    std::unique_lock lock(m_mutex);
    while (!m_queue.empty()) {
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            work->run(m_stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
        // What the body captured goes away before the scope can count it as ended.
        work.reset();
        if (failure)
            record(std::move(failure));
        lock.lock();
        --m_pending;
        if (m_pending == 0)
            m_changed.notify_all();
    }
    --m_running;
    self.finished = true;
    m_changed.notify_all();
}

void TaskScope::record(std::exception_ptr failure)
{
    if (m_onFailure) {
        m_onFailure(std::move(failure));
        return;
    }
    std::lock_guard lock(m_mutex);
    if (!m_failure || (isCancellation(m_failure) && !isCancellation(failure)))
        m_failure = std::move(failure);
}

} // namespace zephra
