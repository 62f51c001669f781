/*
 * Draws the brand mark into a transparent, antialiased ARGB image 18 points a side at the given
 * pixel ratio, for example 36 × 36 pixels at ratio 2. It can also punch a dot into the top right
 * corner.
 */
#include "ZephraAppKit/Background/MenuBarIcon.h"

#include "ZephraAppKit/App/SVGPath.h"
#include "ZephraAppKit/Design/SVGPainterPath.h"
#include "ZephraAppKit/Design/TessalyBrandPaths.h"

#include <QPainter>

namespace zephra::MenuBarIcon {

QImage image(bool dot, qreal devicePixelRatio, QColor color)
{
    constexpr double side = 18;
    constexpr double scale = 0.292848636301517;
    QImage image(QSize(qCeil(side * devicePixelRatio), qCeil(side * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath mark = painterPath(SVGPath::parse(TessalyBrandPaths::mark()), scale);
    mark.setFillRule(Qt::OddEvenFill);
    // The offsets are (18 − 14.5227)/2 ≈ 1.74 and (18 − 15)/2 = 1.5 points.
    mark.translate((side - 14.522656722828529) * 0.5, (side - 15) * 0.5);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillPath(mark, color);
    if (dot) {
        QPainterPath ring;
        ring.addEllipse(QRectF(10.5, -0.5, 8, 8));
        // The ring, centred at (14.5, 3.5) with diameter 8, is cleared to transparent. The 5-point
        // spot on the same centre is then filled, leaving a 1.5-point empty band around it.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(ring, Qt::transparent);
        QPainterPath spot;
        spot.addEllipse(QRectF(12, 1, 5, 5));
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillPath(spot, color);
    }
    return image;
}

} // namespace zephra::MenuBarIcon
