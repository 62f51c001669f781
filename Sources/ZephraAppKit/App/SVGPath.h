#pragma once

#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

struct SVGPoint {
    double x = 0;
    double y = 0;

    bool operator==(const SVGPoint&) const = default;
};

// A drawing command in absolute coordinates: every SVG path command reduces
// to these four (quadratics and arcs become cubics).
struct SVGPathCommand {
    enum class Kind { move, line, cubic, close };

    Kind kind = Kind::close;
    // move/line: points[0]; cubic: control 1, control 2, end.
    SVGPoint points[3] {};

    static SVGPathCommand move(SVGPoint p) { return { Kind::move, { p, {}, {} } }; }
    static SVGPathCommand line(SVGPoint p) { return { Kind::line, { p, {}, {} } }; }
    static SVGPathCommand cubic(SVGPoint c1, SVGPoint c2, SVGPoint p) { return { Kind::cubic, { c1, c2, p } }; }
    static SVGPathCommand close() { return { Kind::close, {} }; }

    bool operator==(const SVGPathCommand& other) const;
};

struct SVGBounds {
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;

    bool operator==(const SVGBounds&) const = default;
};

// Reads SVG path data. It never fails: it stops at the first thing it cannot
// read and returns the commands read before it. Data must begin with a move.
namespace SVGPath {

std::vector<SVGPathCommand> parse(std::string_view text);
// The box of every point, control points included; all zero when empty.
SVGBounds bounds(const std::vector<SVGPathCommand>& commands);

} // namespace SVGPath

} // namespace zephra
