#pragma once

#include <string>
#include <string_view>

// Text made literal for a POSIX shell, for each quoting context.
namespace zephra::shellquote {

// One word in single quotes: 'it'\''s'.
std::string word(std::string_view text);
// The inside of a single-quoted word: each quote closed, escaped and reopened.
std::string insideSingleQuotes(std::string_view text);
// The inside of a double-quoted word: ", $, ` and \ escaped.
std::string insideDoubleQuotes(std::string_view text);
// The inside of an ANSI-C word ($'…'): ' and \ escaped, control characters
// written as escapes so that they show instead of acting.
std::string insideDollarQuotes(std::string_view text);

} // namespace zephra::shellquote
