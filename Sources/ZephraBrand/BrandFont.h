#pragma once

#include <QFont>

namespace zephra {

// The brand typeface. Nothing is drawn heavier than semibold, and every light
// weight is the 300 cut.
namespace BrandFont {

inline constexpr const char* family = "Outfit";

// The weight on the design axis that `font` stands for: 300, 400, 500 or 600.
int designWeight(QFont::Weight weight);
QFont font(double pointSize, QFont::Weight weight);
// The family at an exact design weight (what the variation axis would get).
QFont fontAtDesignWeight(double pointSize, int weight);

} // namespace BrandFont

} // namespace zephra
