#pragma once

#include <functional>
#include <stop_token>

namespace zephra {

// The factor applied to a retry wait; tests install a fixed one.
using JitterSource = std::function<double()>;
// Uniform in [0.5, 1.0], both ends included, at 53-bit resolution.
JitterSource defaultJitter();

// A pause that ends early, without error, when the token fires; tests install
// one that records the waits instead.
using SleepFunction = std::function<void(double seconds, std::stop_token)>;
SleepFunction defaultSleep();

} // namespace zephra
