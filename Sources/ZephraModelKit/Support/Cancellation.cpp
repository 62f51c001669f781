#include "ZephraModelKit/Support/Cancellation.h"

#include "ZephraModelKit/Support/Deadline.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zephra {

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
