/*
 * Runs queued jobs one at a time, in FIFO order, on one jthread. Each job is paired with a promise
 * that is set after it runs, even when it throws. settle waits until the queue is empty and m_busy
 * is false. On stop, jobs not yet started are discarded.
 */
#include "VigilKit/SerialWork.h"

#include <pthread.h>

namespace zephra {

SerialWork::SerialWork(std::string name)
    : m_name(std::move(name))
{
    // The thread is started last, once every member it reads is built.
    m_thread = std::jthread([this](std::stop_token token) { run(std::move(token)); });
}

SerialWork::~SerialWork()
{
    m_thread.request_stop();
    // The stop request itself wakes run's stop-aware wait. This notify also wakes any settle that
    // is waiting.
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_future<void> SerialWork::enqueue(Job job)
{
    std::promise<void> done;
    std::shared_future<void> future = done.get_future().share();
    {
        std::lock_guard guard(m_lock);
        m_jobs.emplace_back(std::move(job), std::move(done));
    }
    m_changed.notify_all();
    return future;
}

void SerialWork::settle()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return (m_jobs.empty() && !m_busy) || m_thread.get_stop_token().stop_requested(); });
}

void SerialWork::run(std::stop_token token)
{
    // Linux allows 15 bytes for a thread's name.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    while (true) {
        std::pair<Job, std::promise<void>> next;
        {
            std::unique_lock lock(m_lock);
            // The wait ends on a stop request or on a queued job. A stop wins even when jobs are
            // still waiting.
            m_changed.wait(lock, token, [this] { return !m_jobs.empty(); });
            if (token.stop_requested())
                break;
            next = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        try {
            next.first(token);
        } catch (...) {
            // A job reports nothing to the queue; the reporter never throws.
        }
        // Setting the value after a throwing job too means that waiters on its future never hang.
        next.second.set_value();
        {
            std::lock_guard guard(m_lock);
            m_busy = false;
        }
        m_changed.notify_all();
    }
    std::lock_guard guard(m_lock);
    // Discarded jobs drop their promises unset, so their futures report std::future_error with
    // broken_promise.
    m_jobs.clear();
    m_busy = false;
    m_changed.notify_all();
}

} // namespace zephra
