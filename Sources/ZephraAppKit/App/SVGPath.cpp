/*
 * Parses SVG path data into move, line, cubic and close commands, turning quadratics, smooth
 * curves, horizontal and vertical lines and arcs into those four kinds, and measures the box of
 * the result. Reader walks the text once, keeping the current point, the subpath start and the
 * last cubic and quadratic control points that smooth commands reflect. Parsing stops at the first
 * malformed or unknown input and keeps the commands read so far; text that does not open with a
 * move yields nothing. bounds takes the box over every stored point, control points included.
 */
#include "ZephraAppKit/App/SVGPath.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

namespace zephra {

bool SVGPathCommand::operator==(const SVGPathCommand& other) const
{
    if (kind != other.kind)
        return false;
    // Only the points a kind uses are compared: three for a cubic, none for close, one otherwise,
    // so leftover values in unused slots never make two commands differ.
    int used = kind == Kind::cubic ? 3 : kind == Kind::close ? 0 : 1;
    for (int index = 0; index < used; ++index) {
        if (points[index] != other.points[index])
            return false;
    }
    return true;
}

namespace {

bool isSeparator(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isCommandLetter(char c)
{
    return std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos;
}

SVGPoint operator+(SVGPoint a, SVGPoint b) { return { a.x + b.x, a.y + b.y }; }
SVGPoint operator-(SVGPoint a, SVGPoint b) { return { a.x - b.x, a.y - b.y }; }
SVGPoint operator*(double k, SVGPoint a) { return { k * a.x, k * a.y }; }

SVGPoint reflect(SVGPoint control, SVGPoint about)
{
    // Mirrors control through about: control (1,1) about (2,2) gives (3,3).
    return 2 * about - control;
}

// Path data is read byte by byte: every character that can take part in a
// path is ASCII, and any other byte stops the parse like any unknown scalar.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    std::vector<SVGPathCommand> run();

private:
    void skipSeparators()
    {
        while (m_index < m_text.size() && isSeparator(m_text[m_index]))
            ++m_index;
    }

    std::optional<double> number();
    std::optional<bool> flag();
    // Stops at the first missing number; earlier slots of into may already be written.
    bool numbers(double* into, int count)
    {
        for (int index = 0; index < count; ++index) {
            auto value = number();
            if (!value)
                return false;
            into[index] = *value;
        }
        return true;
    }
    std::optional<SVGPoint> point(bool relative, SVGPoint origin)
    {
        double values[2];
        if (!numbers(values, 2))
            return std::nullopt;
        SVGPoint p { values[0], values[1] };
        // origin is the point where the whole command began, so every pair of one relative cubic
        // is an offset from the same start.
        return relative ? origin + p : p;
    }

    bool runCommand(char letter);
    void appendArc(SVGPoint from, double rx, double ry, double angle, bool largeArc, bool sweep, SVGPoint to);

    std::string_view m_text;
    std::size_t m_index = 0;
    std::vector<SVGPathCommand> m_commands;
    SVGPoint m_current;
    SVGPoint m_subpathStart;
    std::optional<SVGPoint> m_lastCubicControl;
    std::optional<SVGPoint> m_lastQuadraticControl;
};

std::optional<double> Reader::number()
{
    skipSeparators();
    std::size_t start = m_index;
    std::size_t at = m_index;
    auto size = m_text.size();
    // Accepts an optional sign, digits, an optional fraction and an optional exponent; ".5" and
    // "5." both count, while a lone "." or sign does not.
    if (at < size && (m_text[at] == '+' || m_text[at] == '-'))
        ++at;
    int digits = 0;
    while (at < size && isDigit(m_text[at])) {
        ++at;
        ++digits;
    }
    if (at < size && m_text[at] == '.') {
        ++at;
        while (at < size && isDigit(m_text[at])) {
            ++at;
            ++digits;
        }
    }
    // Resetting to start leaves the sign unread, so the caller sees no number and the command
    // fails.
    if (digits == 0) {
        m_index = start;
        return std::nullopt;
    }
    if (at < size && (m_text[at] == 'e' || m_text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < size && (m_text[exponent] == '+' || m_text[exponent] == '-'))
            ++exponent;
        std::size_t exponentDigits = exponent;
        while (exponentDigits < size && isDigit(m_text[exponentDigits]))
            ++exponentDigits;
        // A marker without digits is not part of the number.
        if (exponentDigits > exponent)
            at = exponentDigits;
    }
    // strtod is locale-bound; from_chars is not, and it takes no leading "+".
    std::string_view token = m_text.substr(start, at - start);
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as strtod gives.
        std::string copy(token);
        value = std::strtod(copy.c_str(), nullptr);
    }
    (void)end;
    // The index moves past the token only after a number was accepted.
    m_index = at;
    return value;
}

std::optional<bool> Reader::flag()
{
    skipSeparators();
    // A flag is exactly one character, so flags may touch what follows: "a10 10 0 1150 50" reads
    // flags 1 and 1, then the point (50,50).
    if (m_index < m_text.size() && (m_text[m_index] == '0' || m_text[m_index] == '1'))
        return m_text[m_index++] == '1';
    return std::nullopt;
}

std::vector<SVGPathCommand> Reader::run()
{
    skipSeparators();
    // Data must open with a move command; anything else yields an empty list.
    if (m_index >= m_text.size() || (m_text[m_index] != 'M' && m_text[m_index] != 'm'))
        return {};
    std::optional<char> command;
    while (m_index < m_text.size()) {
        char next = m_text[m_index];
        if (isCommandLetter(next)) {
            ++m_index;
            command = next;
        } else if (!command || *command == 'Z' || *command == 'z') {
            break;
        }
        // On failure the commands appended before it are kept and returned.
        if (!runCommand(*command))
            break;
        // After a move, further pairs draw lines.
        if (*command == 'M')
            command = 'L';
        else if (*command == 'm')
            command = 'l';
        skipSeparators();
    }
    return std::move(m_commands);
}

bool Reader::runCommand(char letter)
{
    bool relative = letter >= 'a' && letter <= 'z';
    char upper = relative ? static_cast<char>(letter - 'a' + 'A') : letter;
    SVGPoint origin = m_current;
    // Both start empty for each command, so after a command of another kind a smooth command has
    // nothing to reflect and uses the current point.
    std::optional<SVGPoint> cubicControl;
    std::optional<SVGPoint> quadraticControl;

    switch (upper) {
    case 'M': {
        auto p = point(relative, origin);
        if (!p)
            return false;
        m_commands.push_back(SVGPathCommand::move(*p));
        // The move also sets the subpath start that a close returns to.
        m_current = m_subpathStart = *p;
        break;
    }
    case 'L': {
        auto p = point(relative, origin);
        if (!p)
            return false;
        m_commands.push_back(SVGPathCommand::line(*p));
        m_current = *p;
        break;
    }
    case 'H':
    case 'V': {
        auto value = number();
        if (!value)
            return false;
        SVGPoint p = m_current;
        // The reference picks which coordinate changes; the other keeps its current value, so "h5"
        // from (1,2) draws a line to (6,2).
        double& coordinate = upper == 'H' ? p.x : p.y;
        coordinate = relative ? coordinate + *value : *value;
        m_commands.push_back(SVGPathCommand::line(p));
        m_current = p;
        break;
    }
    case 'C': {
        auto c1 = point(relative, origin);
        // Each later point is read only when the one before succeeded.
        auto c2 = c1 ? point(relative, origin) : std::nullopt;
        auto p = c2 ? point(relative, origin) : std::nullopt;
        if (!p)
            return false;
        m_commands.push_back(SVGPathCommand::cubic(*c1, *c2, *p));
        m_current = *p;
        cubicControl = *c2;
        break;
    }
    case 'S': {
        auto c2 = point(relative, origin);
        auto p = c2 ? point(relative, origin) : std::nullopt;
        if (!p)
            return false;
        // With a last control of (4,0) and current point (5,0), the first control is (6,0).
        SVGPoint c1 = m_lastCubicControl ? reflect(*m_lastCubicControl, m_current) : m_current;
        m_commands.push_back(SVGPathCommand::cubic(c1, *c2, *p));
        m_current = *p;
        cubicControl = *c2;
        break;
    }
    case 'Q':
    case 'T': {
        std::optional<SVGPoint> q;
        if (upper == 'Q') {
            q = point(relative, origin);
            if (!q)
                return false;
        } else {
            q = m_lastQuadraticControl ? reflect(*m_lastQuadraticControl, m_current) : m_current;
        }
        auto p = point(relative, origin);
        if (!p)
            return false;
        SVGPoint start = m_current;
        // The quadratic is raised to a cubic with controls two thirds of the way from each end
        // toward q: from (0,0) with q (3,3) to (6,0), controls (2,2) and (4,2).
        m_commands.push_back(SVGPathCommand::cubic(start + (2.0 / 3.0) * (*q - start), *p + (2.0 / 3.0) * (*q - *p), *p));
        m_current = *p;
        // The quadratic control, not the cubic ones, is kept, so a following T reflects it.
        quadraticControl = *q;
        break;
    }
    case 'A': {
        double radii[3];
        if (!numbers(radii, 3))
            return false;
        auto largeArc = flag();
        auto sweep = largeArc ? flag() : std::nullopt;
        auto p = sweep ? point(relative, origin) : std::nullopt;
        if (!p)
            return false;
        // The arc's cubics leave cubicControl empty, so a following S starts at the current point.
        appendArc(m_current, radii[0], radii[1], radii[2], *largeArc, *sweep, *p);
        m_current = *p;
        break;
    }
    case 'Z':
        m_commands.push_back(SVGPathCommand::close());
        // Close returns the current point to the subpath start, the origin for what follows.
        m_current = m_subpathStart;
        break;
    default:
        return false;
    }
    // Recorded only after a command succeeded.
    m_lastCubicControl = cubicControl;
    m_lastQuadraticControl = quadraticControl;
    return true;
}

// The endpoint-to-centre conversion of the SVG implementation notes, then
// one cubic per quarter turn or less.
void Reader::appendArc(SVGPoint from, double rx, double ry, double angle, bool largeArc, bool sweep, SVGPoint to)
{
    // Equal end points append nothing at all.
    if (from == to)
        return;
    // A zero radius draws a straight line to the end point.
    if (rx == 0 || ry == 0) {
        m_commands.push_back(SVGPathCommand::line(to));
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    double phi = angle * std::numbers::pi / 180;
    double cosPhi = std::cos(phi);
    double sinPhi = std::sin(phi);
    double dx = (from.x - to.x) / 2;
    double dy = (from.y - to.y) / 2;
    // (x1, y1) is the half chord rotated into the ellipse's own axes.
    double x1 = cosPhi * dx + sinPhi * dy;
    double y1 = -sinPhi * dx + cosPhi * dy;

    // Above one, the radii cannot reach both ends; scaling by the root makes the ellipse just fit.
    // From (0,0) to (4,0) with radii 1, lambda is 4 and the radii become 2.
    double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // A negative numerator left by rounding after that scaling, or a zero denominator, puts the
    // centre at the chord's midpoint.
    double factor = (numerator < 0 || denominator == 0) ? 0 : std::sqrt(numerator / denominator);
    // The two flags choose which of the two possible centres is used.
    if (largeArc == sweep)
        factor = -factor;
    double cxPrime = factor * rx * y1 / ry;
    double cyPrime = -factor * ry * x1 / rx;
    double cx = cosPhi * cxPrime - sinPhi * cyPrime + (from.x + to.x) / 2;
    double cy = sinPhi * cxPrime + cosPhi * cyPrime + (from.y + to.y) / 2;

    double ux = (x1 - cxPrime) / rx;
    double uy = (y1 - cyPrime) / ry;
    double vx = (-x1 - cxPrime) / rx;
    double vy = (-y1 - cyPrime) / ry;
    // theta is the start angle and delta the signed sweep from the start vector to the end vector.
    double theta = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // Adds or removes a full turn so the arc turns the way sweep asks.
    if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    else if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;

    // Infinite or undefined input (an overflowing number) cannot be drawn as
    // an arc: it ends as a straight line to the end point.
    // A quarter turn that rounding made a hair larger is still one piece.
    double pieces = std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9);
    if (!std::isfinite(pieces) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry)) {
        m_commands.push_back(SVGPathCommand::line(to));
        return;
    }
    // A half turn of pi gives two pieces of a quarter turn each.
    int count = std::max(1, static_cast<int>(pieces));
    double step = delta / count;
    // Handle length for a cubic that follows a circular arc of angle step; a quarter turn gives
    // about 0.552.
    double k = 4.0 / 3.0 * std::tan(step / 4);

    // Position and tangent on the rotated, scaled ellipse at parameter t.
    auto pointAt = [&](double t) {
        return SVGPoint { cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
            cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi };
    };
    auto derivativeAt = [&](double t) {
        return SVGPoint { -rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi,
            -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi };
    };
    double t = theta;
    for (int piece = 0; piece < count; ++piece) {
        double next = t + step;
        SVGPoint c1 = pointAt(t) + k * derivativeAt(t);
        // The last piece ends exactly at to, so rounding leaves no gap before the next command.
        SVGPoint end = piece == count - 1 ? to : pointAt(next);
        SVGPoint c2 = pointAt(next) - k * derivativeAt(next);
        m_commands.push_back(SVGPathCommand::cubic(c1, c2, end));
        t = next;
    }
}

} // namespace

namespace SVGPath {

std::vector<SVGPathCommand> parse(std::string_view text)
{
    return Reader(text).run();
}

SVGBounds bounds(const std::vector<SVGPathCommand>& commands)
{
    std::optional<SVGBounds> box;
    auto add = [&](SVGPoint p) {
        if (!box) {
            // The first point starts the box, so no default zero corner enters it.
            box = SVGBounds { p.x, p.y, p.x, p.y };
            return;
        }
        box->minX = std::min(box->minX, p.x);
        box->minY = std::min(box->minY, p.y);
        box->maxX = std::max(box->maxX, p.x);
        box->maxY = std::max(box->maxY, p.y);
    };
    for (const auto& command : commands) {
        switch (command.kind) {
        case SVGPathCommand::Kind::move:
        case SVGPathCommand::Kind::line:
            add(command.points[0]);
            break;
        case SVGPathCommand::Kind::cubic:
            // Control points count, so the box can be larger than the drawn curve.
            for (const auto& p : command.points)
                add(p);
            break;
        case SVGPathCommand::Kind::close:
            break;
        }
    }
    // With no point at all, the default box is returned.
    return box.value_or(SVGBounds {});
}

} // namespace SVGPath

} // namespace zephra
