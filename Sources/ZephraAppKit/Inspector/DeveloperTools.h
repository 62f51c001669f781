#pragma once

#include "ZephraModelKit/Support/TaskScope.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zephra {

// Whether git is there for the readers, asked once for the whole process:
// a yes holds for good, a no is trusted for a minute, and callers arriving
// while a check runs share it.
namespace DeveloperTools {

// One shared answer. The check runs on the probe's own thread, so a caller
// that gives up (its token stopped) does not cut it short for the others.
class Probe {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Check = std::function<bool(std::stop_token)>;

    Probe(Check make, Clock clock, std::chrono::steady_clock::duration retryAfter);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // False also when `token` stops before the answer.
    bool value(std::stop_token token = {});

private:
    Check m_make;
    Clock m_clock;
    std::chrono::steady_clock::duration m_retryAfter;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_installed = false;
    std::optional<std::chrono::steady_clock::time_point> m_failedAt;
    bool m_inFlight = false;
    std::uint64_t m_checks = 0; // checks finished, so waiters see theirs end
    bool m_lastAnswer = false;
    TaskScope m_scope; // last: its end joins a running check
};

// Where the check finds git: the first executable "git" on this process's
// search path widened with the usual tool folders; no program is started.
std::optional<std::filesystem::path> gitLocation();

// The process-wide probe's answer.
bool gitIsInstalled(std::stop_token token = {});

} // namespace DeveloperTools

} // namespace zephra
