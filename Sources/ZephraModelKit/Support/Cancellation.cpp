#include "ZephraModelKit/Support/Cancellation.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zephra {

std::chrono::steady_clock::time_point deadlineAfter(double seconds)
{
    auto now = std::chrono::steady_clock::now();
    if (!(seconds > 0)) // NaN included
        return now;
    // A century is "until stopped", and keeps the conversion below in range.
    seconds = std::min(seconds, 100 * 365.25 * 24 * 3600);
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

bool sleepFor(double seconds, const std::stop_token& token)
{
    if (!(seconds > 0)) // NaN included
        return !token.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto deadline = deadlineAfter(seconds);
    // The predicate never holds, so this ends at the deadline or when the token
    // fires; spurious wake-ups loop inside.
    wake.wait_until(lock, token, deadline, [] { return false; });
    return !token.stop_requested();
}

} // namespace zephra
