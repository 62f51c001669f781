#pragma once

#include <cstddef>
#include <string>

namespace zephra::benchmarks {

// A Messages API event stream as the service sends it, generated the same way
// every time: message_start, long runs of text deltas of 20 to 80 characters,
// a few tool calls whose input arrives in many pieces, message_delta and
// message_stop.
struct AnthropicRecording {
    std::string body;
    std::size_t textDeltas = 0;
    std::size_t toolCalls = 0;
    // What a provider turns it into: start usage, every text piece, every tool
    // call, the output usage and the stop.
    std::size_t expectedModelEvents() const { return textDeltas + toolCalls + 3; }
};

AnthropicRecording makeAnthropicRecording(std::size_t targetBytes);

} // namespace zephra::benchmarks
