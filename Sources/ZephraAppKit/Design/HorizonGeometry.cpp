#include "ZephraAppKit/Design/HorizonGeometry.h"

#include <algorithm>

namespace zephra::HorizonGeometry {

QRectF frame(Side side, QSizeF container)
{
    double w = container.width();
    double h = container.height();
    switch (side) {
    case Side::right:
        return { 0.6 * w, 0.5 * h - 0.5 * w, w, w };
    case Side::bottom:
        return { (w - 1.7 * w) * 0.5, h + 1.4 * h - 1.52 * h, 1.7 * w, 1.52 * h };
    }
    return {};
}

// The smallest coordinate, so a rectangle with a negative size still answers right.
double rimLeftEdge(double width)
{
    QRectF rect = frame(Side::right, { width, width });
    return std::min(rect.left(), rect.right());
}

double domeTop(QSizeF container)
{
    QRectF rect = frame(Side::bottom, container);
    return std::min(rect.top(), rect.bottom());
}

} // namespace zephra::HorizonGeometry
