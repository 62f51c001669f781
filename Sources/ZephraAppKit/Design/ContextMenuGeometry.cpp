/*
 * Estimates a context menu's size from fixed row heights and places its panel and submenu inside
 * the window from those estimates.
 */
#include "ZephraAppKit/Design/ContextMenuGeometry.h"

#include <algorithm>

namespace zephra::ContextMenuGeometry {

double estimatedHeight(const std::vector<bool>& separators)
{
    // 18 of padding, plus 9 per separator and 30 per item; two items and a separator give 87.
    double height = 18;
    for (bool separator : separators)
        height += separator ? 9 : 30;
    return height;
}

QPointF panelOrigin(QPointF point, QSizeF window, const std::vector<bool>& separators)
{
    // The panel is clamped into the window with an 8-point margin. When the window is too small,
    // the max makes the margin win over the right or bottom edge.
    double x = std::max(std::min(point.x(), window.width() - 240), 8.0);
    double y = std::max(std::min(point.y(), window.height() - estimatedHeight(separators) - 8), 8.0);
    return { x, y };
}

bool submenuOnLeft(QPointF point, double windowWidth)
{
    // The submenu flips left when 448 plus a 16-point margin past the point would cross the
    // window's right edge.
    return point.x() + 448 + 16 > windowWidth;
}

double rowOffset(int position, const std::vector<bool>& separators)
{
    double offset = 5;
    // Rows before position add their heights from a start of 5; row 2 after an item and a
    // separator sits at 5 + 30 + 8.5 = 43.5. Positions past the list add nothing more.
    for (int index = 0; index < position && index < static_cast<int>(separators.size()); ++index)
        offset += separators[index] ? 8.5 : 30;
    return offset;
}

} // namespace zephra::ContextMenuGeometry
