// The SVG path parser on any bytes: it never fails, a result starts with a
// move, the bounds hold every point, and the commands written back as
// absolute path data read back to the same commands.
#include "FuzzSupport.h"

#include "ZephraAppKit/App/SVGPath.h"

#include <charconv>
#include <cmath>
#include <string>

using namespace zephra;

namespace {

void append(std::string& text, double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
    text.push_back(' ');
}

bool finite(const SVGPathCommand& command)
{
    for (const auto& p : command.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto commands = SVGPath::parse(fuzz::bytes(data, size));
    if (commands.empty())
        return 0;
    fuzz::require(commands.front().kind == SVGPathCommand::Kind::move, "the first command is not a move");

    auto box = SVGPath::bounds(commands);
    std::string written;
    bool allFinite = true;
    for (const auto& command : commands) {
        allFinite = allFinite && finite(command);
        int used = 0;
        switch (command.kind) {
        case SVGPathCommand::Kind::move: written += "M"; used = 1; break;
        case SVGPathCommand::Kind::line: written += "L"; used = 1; break;
        case SVGPathCommand::Kind::cubic: written += "C"; used = 3; break;
        case SVGPathCommand::Kind::close: written += "Z"; break;
        }
        for (int index = 0; index < used; ++index) {
            const auto& p = command.points[index];
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(box.minX) && std::isfinite(box.maxX)
                && std::isfinite(box.minY) && std::isfinite(box.maxY))
                fuzz::require(p.x >= box.minX && p.x <= box.maxX && p.y >= box.minY && p.y <= box.maxY,
                    "a point outside the bounds");
            append(written, p.x);
            append(written, p.y);
        }
    }
    if (allFinite)
        fuzz::require(SVGPath::parse(written) == commands, "written back, the commands read differently");
    return 0;
}
