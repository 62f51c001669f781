#include "ZephraModelKit/Support/Deadline.h"

#include <algorithm>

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

} // namespace zephra
