#pragma once

#include <chrono>

namespace zephra {

// The moment `seconds` from now. Every deadline given in seconds is made here:
// the time is clamped to a century ("no limit" in practice), so a huge value
// cannot overflow the clock into the past; negatives and NaN mean now.
std::chrono::steady_clock::time_point deadlineAfter(double seconds);

} // namespace zephra
