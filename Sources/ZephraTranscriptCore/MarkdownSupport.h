#pragma once

#include <string_view>
#include <vector>

// Pieces shared by the Markdown analysers.
namespace zephra::markdown {

// True when `text` begins with `prefix` and a user-perceived character ends
// where the prefix does (a combining mark after it would join its last one).
bool startsWithCharacters(std::string_view text, std::string_view prefix);

// ICU's \s: tab, line feed, form feed, carriage return and the separators (Z).
bool isRegexSpace(char32_t scalar);

} // namespace zephra::markdown
