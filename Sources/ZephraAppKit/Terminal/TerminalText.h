#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra {

// What the agent reads of a terminal: raw output turned into plain text as a
// terminal would roughly have shown it, and the last whole lines of a text.
namespace TerminalText {

struct Tail {
    std::string text;
    bool truncated = false;
    bool operator==(const Tail&) const = default;
};

// Escape sequences and control characters removed, carriage returns and
// backspaces applied within each line, trailing blanks and empty last lines
// dropped. A column is one Unicode scalar.
std::string clean(std::string_view bytes);

// The last whole lines within both limits; a line is never cut in part.
Tail tail(std::string_view text, std::size_t maxLines, std::size_t maxBytes);

} // namespace TerminalText

} // namespace zephra
