#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zephra {

// The running hash chain of one stream of sealed records: the sequence
// number of the last record folded in and the 32-byte head after it.
struct EventChain {
    std::uint64_t lastSeq = 0;
    std::string head = std::string(32, '\0');

    // Does not compare `seq` with `lastSeq`: callers that need consecutive
    // numbers check them first.
    void append(std::uint64_t seq, std::string_view sealed);

    bool operator==(const EventChain&) const = default;
};

} // namespace zephra
