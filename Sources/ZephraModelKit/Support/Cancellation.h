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

// Waits the given number of seconds or until the token is triggered, whichever
// comes first. Returns false when it was woken by the token.
bool sleepFor(double seconds, const std::stop_token& token);

} // namespace zephra
