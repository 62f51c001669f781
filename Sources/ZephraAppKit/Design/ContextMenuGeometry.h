#pragma once

#include <QPointF>
#include <QSizeF>

#include <vector>

namespace zephra {

// Where a context menu's panel and submenu go. Row sizes are the estimates
// placement uses, whatever the rows' drawn sizes.
namespace ContextMenuGeometry {

inline constexpr double panelWidth = 224;
inline constexpr double submenuShift = 218;

// `separators[i]` is true when entry i is a separator line.
double estimatedHeight(const std::vector<bool>& separators);
QPointF panelOrigin(QPointF point, QSizeF window, const std::vector<bool>& separators);
bool submenuOnLeft(QPointF point, double windowWidth);
// The vertical offset of row `position` inside the panel.
double rowOffset(int position, const std::vector<bool>& separators);

} // namespace ContextMenuGeometry

} // namespace zephra
