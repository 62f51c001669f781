#pragma once

#include <string_view>

namespace zephra {

// The brand art as SVG path data (origin top left, y down), drawn with our
// path parser. The views fit fixed design boxes: the mark's 49.591 × 51.221
// and the logo's 389.977 × 128.271.
namespace TessalyBrandPaths {

inline constexpr double markWidth = 49.591;
inline constexpr double markHeight = 51.221;
inline constexpr double logoWidth = 389.977;
inline constexpr double logoHeight = 128.271;

// Two closed pieces wound the same way: a drop at the lower left and the body.
std::string_view mark();
// The word's letters; their counters are holes under the even-odd rule.
std::string_view logoLetters();
// The dot after the word, filled on its own with the non-zero rule.
std::string_view logoDot();

} // namespace TessalyBrandPaths

} // namespace zephra
