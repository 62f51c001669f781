#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ZephraModelKit/Support/TaskLocal.h"

namespace zephra {

// Runs `body` on a new detached thread that sees the caller's task-local
// bindings. The body owns everything it uses (it may be move-only); it must
// not throw.
template<typename Body>
void spawnTask(Body&& body)
{
    std::thread([bindings = TaskLocalContext::current(), body = std::forward<Body>(body)]() mutable {
        TaskLocalContext::Scope scope(std::move(bindings));
        body();
    }).detach();
}

// Runs added work on at most `limit` threads at once, each seeing the task-local
// bindings of the thread that added it. `waitAll` rethrows the first failure.
class BoundedTaskGroup {
public:
    explicit BoundedTaskGroup(std::size_t limit);
    ~BoundedTaskGroup();
    BoundedTaskGroup(const BoundedTaskGroup&) = delete;
    BoundedTaskGroup& operator=(const BoundedTaskGroup&) = delete;

    void add(std::function<void()> work);
    void waitAll();

private:
    void workerLoop();

    std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    std::size_t m_pending = 0;
    bool m_closing = false;
    std::exception_ptr m_firstError;
};

} // namespace zephra
