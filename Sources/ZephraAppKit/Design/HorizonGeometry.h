#pragma once

#include <QRectF>
#include <QSizeF>

namespace zephra {

// The glow shapes behind some screens: a disc rising from the right edge or a
// wide dome rising from the bottom.
namespace HorizonGeometry {

enum class Side { right, bottom };

QRectF frame(Side side, QSizeF container);
double rimLeftEdge(double width);
double domeTop(QSizeF container);

} // namespace HorizonGeometry

} // namespace zephra
