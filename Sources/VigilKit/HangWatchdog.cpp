/*
 * Watches the GUI thread from a timer thread of its own that ticks every interval. Each tick posts
 * at most one ping through the supplied callback and declares a hang once the GUI thread's last
 * answer is threshold seconds old. The last-answer time, the last-tick time, the flags and the
 * generation live under m_lock. They are shared by the timer thread, pongs arriving on the GUI
 * thread, and callers of start and stop. Each start and stop bumps m_generation, so timer threads
 * and pongs of an earlier run fall silent. Pongs reach only an object owned by a shared_ptr, since
 * tick captures weak_from_this.
 */
#include "VigilKit/HangWatchdog.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace zephra {

HangWatchdog::HangWatchdog(double threshold, double interval, Uptime uptime, Ping ping, OnHang onHang)
    : m_threshold(threshold)
    , m_interval(interval)
    , m_uptime(uptime ? std::move(uptime) : defaultUptime())
    , m_ping(std::move(ping))
    , m_onHang(std::move(onHang))
{
    double now = m_uptime();
    m_lastPong = now;
    m_lastTick = now;
}

HangWatchdog::~HangWatchdog()
{
    stop();
}

HangWatchdog::Uptime HangWatchdog::defaultUptime()
{
    return [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now); // does not advance during suspend
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
}

int HangWatchdog::leewayMilliseconds(double interval)
{
    // A tenth of the interval, capped at 100 ms: 0.5 s gives 50, 3 s gives 100.
    return static_cast<int>(std::min(interval, 1.0) * 100);
}

void HangWatchdog::start()
{
    std::unique_lock lock(m_lock);
    if (m_running)
        return;
    // A new generation, with every clock and flag reset, starts the new run from a clean
    // measurement.
    ++m_generation;
    double now = m_uptime();
    m_lastPong = now;
    m_lastTick = now;
    m_pingOutstanding = false;
    m_episodeOpen = false;
    m_running = true;
    std::int64_t generation = m_generation;
    // A thread of an earlier run may still be ending.
    std::jthread previous = std::move(m_timer);
    // The old thread is joined without the lock, since its run loop takes m_lock; a thread cannot
    // join itself, hence the id check.
    lock.unlock();
    if (previous.joinable() && previous.get_id() != std::this_thread::get_id()) {
        previous.request_stop();
        previous.join();
    }
    lock.lock();
    m_timer = std::jthread([this, generation](std::stop_token token) { run(std::move(token), generation); });
}

void HangWatchdog::stop()
{
    std::jthread timer;
    {
        std::lock_guard guard(m_lock);
        if (!m_running && !m_timer.joinable())
            return;
        m_running = false;
        // A bumped generation ends the timer thread's loop and turns any ping still queued on the
        // GUI thread into a no-op.
        ++m_generation;
        timer = std::move(m_timer);
    }
    timer.request_stop();
    if (timer.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callback: it ends after this tick; the next
        // start or the destructor joins it.
        std::lock_guard guard(m_lock);
        m_timer = std::move(timer);
        return;
    }
    if (timer.joinable())
        timer.join();
}

void HangWatchdog::run(std::stop_token token, std::int64_t generation)
{
    auto period = std::chrono::duration<double>(m_interval);
    // Deadlines advance by whole periods from a fixed start, so the time tick itself takes does
    // not make the ticks drift.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    while (!token.stop_requested()) {
        {
            std::unique_lock lock(m_lock);
            // The predicate is always false, so the wait ends only at the deadline or when stop is
            // requested through the token.
            m_wake.wait_until(lock, token, deadline, [] { return false; });
            if (token.stop_requested() || generation != m_generation || !m_running)
                return;
        }
        // tick runs without the lock, as it calls the ping and onHang callbacks.
        tick();
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        // After a long stall, the next tick is an interval from now, not a burst.
        auto now = std::chrono::steady_clock::now();
        if (deadline < now)
            deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    }
}

void HangWatchdog::tick()
{
    double now = m_uptime();
    std::optional<double> report;
    bool sendPing = false;
    std::int64_t generation = 0;
    {
        std::lock_guard guard(m_lock);
        // A tick this late means our own timer was held back (the process was
        // stopped): that time does not count towards a hang.
        if (now - m_lastTick >= std::max(m_threshold * 0.5, m_interval * 1.5))
            m_lastPong = now;
        m_lastTick = now;
        double stuck = now - m_lastPong;
        // m_episodeOpen allows one report per hang until a pong clears it.
        if (stuck >= m_threshold && !m_episodeOpen) {
            m_episodeOpen = true;
            report = stuck;
        }
        // While a ping is unanswered, later ticks only measure.
        if (!m_pingOutstanding) {
            m_pingOutstanding = true;
            sendPing = true;
            generation = m_generation;
        }
    }
    if (sendPing) {
        // The weak reference makes a ping still queued after the watchdog is gone do nothing; the
        // generation read under the lock ties the pong to this run.
        std::weak_ptr<HangWatchdog> weak = weak_from_this();
        m_ping([weak, generation] {
            if (auto watchdog = weak.lock())
                watchdog->pong(generation);
        });
    }
    if (report && m_onHang)
        m_onHang(*report);
}

void HangWatchdog::pong(std::int64_t generation)
{
    double now = m_uptime();
    std::lock_guard guard(m_lock);
    // A pong from a ping sent before the latest start or stop is dropped, so it cannot clear a
    // newer run's state.
    if (generation != m_generation)
        return;
    m_lastPong = now;
    m_pingOutstanding = false;
    m_episodeOpen = false;
}

VigilProblem HangWatchdog::problem(double seconds, std::optional<std::string> area)
{
    VigilProblem problem;
    problem.kind = VigilReport::Kind::hang;
    problem.type = "Hang";
    // Seconds are truncated toward zero: 4.9 gives "4 s".
    problem.message = "Tela travada por " + std::to_string(static_cast<long long>(std::trunc(seconds))) + " s";
    problem.area = std::move(area);
    return problem;
}

} // namespace zephra
