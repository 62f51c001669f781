#pragma once

#include <cstddef>
#include <string>

namespace zephra::benchmarks {

// A reply of the maker's message gateway as it streams one long turn, the same
// every time: newline-delimited JSON with long runs of text deltas of 20 to 80
// characters, runs of thinking, now and then a tool call whose input is a
// 4 KB file, usage lines, then message_stop, the history signature and the
// cost.
struct GatewayRecording {
    std::string body;
    std::size_t events = 0; // model events a provider turns it into
};

GatewayRecording makeGatewayRecording(std::size_t targetBytes);

} // namespace zephra::benchmarks
