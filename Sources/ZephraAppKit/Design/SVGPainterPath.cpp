/*
 * Builds a QPainterPath from parsed SVG commands in one pass, scaling each point through `at` and
 * appending the commands in their given order.
 */
#include "ZephraAppKit/Design/SVGPainterPath.h"

namespace zephra {

QPainterPath painterPath(const std::vector<SVGPathCommand>& commands, double scale)
{
    QPainterPath path;
    auto at = [scale](SVGPoint p) { return QPointF(p.x * scale, p.y * scale); };
    for (const auto& command : commands) {
        switch (command.kind) {
        case SVGPathCommand::Kind::move:
            path.moveTo(at(command.points[0]));
            break;
        case SVGPathCommand::Kind::line:
            path.lineTo(at(command.points[0]));
            break;
        case SVGPathCommand::Kind::cubic:
            // A cubic command holds two control points and then the end point, in that order.
            path.cubicTo(at(command.points[0]), at(command.points[1]), at(command.points[2]));
            break;
        case SVGPathCommand::Kind::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

} // namespace zephra
