/*
 * Answers whether git can be found, with one check shared among concurrent callers. A Probe guards
 * its state with one mutex. The first caller that finds no check running spawns one on the probe's
 * task scope, and every caller then waits on the condition variable until the finished-check
 * counter passes the value it saw. A yes is kept for good, and a no blocks new checks until the
 * retry interval has passed on the injected clock.
 */
#include "ZephraAppKit/Inspector/DeveloperTools.h"

#include "ZephraAppKit/Inspector/SystemCommandRunner.h"

#include <cstdlib>

#include <time.h>

namespace zephra::DeveloperTools {

Probe::Probe(Check make, Clock clock, std::chrono::steady_clock::duration retryAfter)
    : m_make(std::move(make))
    , m_clock(std::move(clock))
    , m_retryAfter(retryAfter)
{
}

Probe::~Probe() = default;

bool Probe::value(std::stop_token token)
{
    std::unique_lock lock(m_mutex);
    if (m_installed)
        return true;
    if (!m_inFlight) {
        // Inside the retry window after a failure the answer is no and no check starts. With a
        // 60-second interval, a failure at 10 s refuses checks until 70 s.
        if (m_failedAt && m_clock() < *m_failedAt + m_retryAfter)
            return false;
        m_inFlight = true;
        m_scope.spawn([this](std::stop_token stop) {
            bool answer = false;
            try {
                answer = m_make(stop);
            } catch (...) {
                // A throwing check counts as a failed one, so the retry delay applies and the
                // waiters are still woken.
                answer = false;
            }
            std::lock_guard done(m_mutex);
            m_inFlight = false;
            m_lastAnswer = answer;
            if (answer)
                m_installed = true;
            else
                m_failedAt = m_clock();
            ++m_checks;
            m_changed.notify_all();
        });
    }
    // The caller waits for the next check to finish, not for any earlier one. A caller joining a
    // check that is already running waits for that check, because the counter rises only when a
    // check ends.
    auto awaited = m_checks + 1;
    // The stop-aware wait of condition_variable_any returns false when the token stops before the
    // predicate holds. The spawned check keeps running for the other callers.
    if (!m_changed.wait(lock, token, [&] { return m_checks >= awaited; }))
        return false;
    return m_installed || m_lastAnswer;
}

std::optional<std::filesystem::path> gitLocation()
{
    std::optional<std::string> path;
    if (const char* value = std::getenv("PATH"))
        path = value;
    return SystemCommandRunner::resolve("git", path);
}

namespace {

// Monotonic and counting while the machine sleeps, so a minute asleep counts.
std::chrono::steady_clock::time_point bootClock()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // CLOCK_BOOTTIME becomes a steady_clock time point. The probe only compares such points with
    // one another, through its own clock, so the differing epoch does not matter.
    auto since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(since));
}

} // namespace

bool gitIsInstalled(std::stop_token token)
{
    // A function-local static, built once for the whole process on the first call (thread-safely,
    // by the language rules), with a 60-second retry after a no.
    static Probe answer([](std::stop_token) { return gitLocation().has_value(); }, bootClock, std::chrono::seconds(60));
    return answer.value(std::move(token));
}

} // namespace zephra::DeveloperTools
