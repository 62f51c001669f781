#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace zephra {

// Jobs that run one at a time, in the order they were queued from any
// thread, on one thread the queue owns. The queue's end stops the job that
// runs (its token), drops the ones not started and joins the thread.
class SerialWork {
public:
    using Job = std::function<void(std::stop_token)>;

    explicit SerialWork(std::string name);
    ~SerialWork();
    SerialWork(const SerialWork&) = delete;
    SerialWork& operator=(const SerialWork&) = delete;

    // The returned future is ready once the job has run (may be ignored).
    std::shared_future<void> enqueue(Job job);
    // Returns once every job has run, also jobs queued while it waits.
    void settle();

private:
    void run(std::stop_token token);

    std::string m_name;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    std::deque<std::pair<Job, std::promise<void>>> m_jobs;
    bool m_busy = false;
    std::jthread m_thread; // last
};

} // namespace zephra
