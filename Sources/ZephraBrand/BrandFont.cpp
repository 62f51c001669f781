/*
 * Builds brand-family fonts, mapping any Qt weight onto four design weights: the three lightest
 * become 300, Normal 400, Medium 500, and everything heavier 600.
 */
#include "ZephraBrand/BrandFont.h"

namespace zephra::BrandFont {

int designWeight(QFont::Weight weight)
{
    switch (weight) {
    case QFont::Thin:
    case QFont::ExtraLight:
    case QFont::Light:
        return 300;
    case QFont::Normal:
        return 400;
    case QFont::Medium:
        return 500;
    default:
        return 600;
    }
}

QFont font(double pointSize, QFont::Weight weight)
{
    return fontAtDesignWeight(pointSize, designWeight(weight));
}

QFont fontAtDesignWeight(double pointSize, int weight)
{
    QFont result(QString::fromLatin1(family));
    result.setPointSizeF(pointSize);
    result.setWeight(static_cast<QFont::Weight>(weight));
    return result;
}

} // namespace zephra::BrandFont
