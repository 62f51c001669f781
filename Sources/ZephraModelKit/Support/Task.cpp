#include "ZephraModelKit/Support/Task.h"

#include "ZephraModelKit/Support/TaskLocal.h"

namespace zephra {

BoundedTaskGroup::BoundedTaskGroup(std::size_t limit)
    : m_limit(limit == 0 ? 1 : limit)
{
}

BoundedTaskGroup::~BoundedTaskGroup()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pending == 0; });
        m_closing = true;
    }
    m_changed.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void BoundedTaskGroup::add(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back([bindings = TaskLocalContext::current(), work = std::move(work)]() mutable {
        TaskLocalContext::Scope scope(std::move(bindings));
        work();
    });
    ++m_pending;
    // Idle workers may not have woken for earlier adds yet, so compare with
    // everything still queued.
    if (m_queue.size() > m_idle && m_workers.size() < m_limit)
        m_workers.emplace_back([this] { workerLoop(); });
    else
        m_changed.notify_all();
}

void BoundedTaskGroup::waitAll()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending == 0; });
    if (auto error = std::exchange(m_firstError, nullptr))
        std::rethrow_exception(error);
}

void BoundedTaskGroup::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_changed.wait(lock, [&] { return m_closing || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty())
            return;
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_firstError)
            m_firstError = error;
        --m_pending;
        m_changed.notify_all();
    }
}

} // namespace zephra
