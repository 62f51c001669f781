#pragma once

#include "VigilKit/VigilEngine.h"
#include "VigilKit/VigilWatching.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zephra {

// Notices when the GUI thread stops answering. Its own thread ticks every
// `interval` seconds; each tick sends one ping to the GUI thread (unless one
// is still waiting there) and measures how long ago the GUI thread last
// answered. At `threshold` seconds a hang is declared once, through `onHang`
// on the watchdog's thread, and not again until the GUI thread answers.
// Make it with std::make_shared: pings hold it weakly.
class HangWatchdog final : public VigilWatching, public std::enable_shared_from_this<HangWatchdog> {
public:
    using Uptime = std::function<double()>;
    // Delivers work to the GUI thread; must not run it inline.
    using Ping = std::function<void(std::function<void()>)>;
    using OnHang = std::function<void(double)>;

    HangWatchdog(double threshold, double interval, Uptime uptime, Ping ping, OnHang onHang);
    ~HangWatchdog() override;

    void start() override;
    void stop() override;
    // One measuring step; the timer thread calls it.
    void tick();

    static VigilProblem problem(double seconds, std::optional<std::string> area);
    // A monotonic clock in seconds that stops while the machine sleeps.
    static Uptime defaultUptime();
    // What the watchdog's timer may be late by, in milliseconds.
    static int leewayMilliseconds(double interval);

private:
    void pong(std::int64_t generation);
    void run(std::stop_token token, std::int64_t generation);

    const double m_threshold;
    const double m_interval;
    const Uptime m_uptime;
    const Ping m_ping;
    const OnHang m_onHang;

    std::mutex m_lock;
    double m_lastPong = 0;
    double m_lastTick = 0;
    bool m_pingOutstanding = false;
    bool m_episodeOpen = false;
    std::int64_t m_generation = 0;
    bool m_running = false;
    std::condition_variable_any m_wake;
    std::jthread m_timer; // last: joined before the rest goes
};

} // namespace zephra
