#pragma once

#include <chrono>
#include <exception>
#include <stop_token>

namespace zephra {

// Thrown by a blocking call whose stop token was triggered. Distinct from every
// failure: callers treat it as "the user stopped", never as an error to show.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void checkCancellation(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancellationError();
}

// The moment `seconds` from now. Every deadline given in seconds is made here:
// the time is clamped to a century ("no limit" in practice), so a huge value
// cannot overflow the clock into the past; negatives and NaN mean now.
std::chrono::steady_clock::time_point deadlineAfter(double seconds);

// Waits the given number of seconds or until the token is triggered, whichever
// comes first. Returns false when it was woken by the token.
bool sleepFor(double seconds, const std::stop_token& token);

} // namespace zephra
