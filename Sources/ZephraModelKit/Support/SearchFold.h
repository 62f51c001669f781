#pragma once

#include <string>
#include <string_view>

namespace zephra::text {

// The text as `containsIgnoringCaseAndAccents` compares it (decomposed,
// accents dropped, case folded), for callers that fold a text once and
// search it many times: `containsIgnoringCaseAndAccents(h, n)` is "folded n
// is not empty and is a substring of folded h". Defined with it, in Text.cpp.
std::string foldedForSearch(std::string_view text);

} // namespace zephra::text
