#pragma once

#include "ZephraModelKit/Message.h"

#include <cstddef>
#include <string>

// The long session the session-store and engine benchmarks share: turns of a
// prompt, an answer with a Read call, and the call's result (1 KB to 40 KB of
// source-like text full of quotes, backslashes, slashes and line ends).
namespace zephra::benchmarks {

inline constexpr std::size_t longSessionMessages = 33509;

// Source-like text of exactly `bytes` bytes.
std::string toolOutput(std::size_t bytes, std::size_t seed);
// The message at `index` of the long session.
Message longSessionMessage(std::size_t index);

} // namespace zephra::benchmarks
