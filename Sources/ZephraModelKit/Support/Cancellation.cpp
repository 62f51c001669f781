#include "ZephraModelKit/Support/Cancellation.h"

#include <condition_variable>
#include <mutex>

namespace zephra {

bool sleepFor(double seconds, const std::stop_token& token)
{
    if (seconds <= 0)
        return !token.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // Returns true only when the token fired; spurious wake-ups loop inside.
    bool stopped = wake.wait_until(lock, token, deadline, [] { return false; });
    return !stopped && !token.stop_requested();
}

} // namespace zephra
