#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

// Cuts a byte stream into text lines, one byte at a time. Lines end at LF, VT,
// FF, CR and at the UTF-8 forms of U+0085, U+2028 and U+2029; the terminator is
// dropped, empty lines are never returned (so CR LF yields one line), and each
// line is decoded as UTF-8 with invalid sequences replaced.
class ByteLines {
public:
    ByteLines() = default;

    // The finished line when `byte` completes a terminator after some content.
    std::optional<std::string> append(std::uint8_t byte);
    // The unterminated rest, if any; the splitter is empty afterwards.
    std::optional<std::string> finish();

private:
    std::string m_buffer; // bytes of the line under construction
};

} // namespace zephra
