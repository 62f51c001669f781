#pragma once

#include "ZephraAppKit/App/SVGPath.h"

#include <QPainterPath>

#include <vector>

namespace zephra {

// Parsed path commands as a Qt path, every coordinate times `scale` (the
// marks are drawn in a 24-unit box); nothing is translated.
QPainterPath painterPath(const std::vector<SVGPathCommand>& commands, double scale = 1);

} // namespace zephra
