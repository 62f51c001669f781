// Cutting an event-stream body into lines: however the body arrives in
// pieces, the lines are the same as from the whole body at once, and none
// holds a CR or LF.
#include "FuzzSupport.h"

#include "ZephraModelKit/ModelReplyStream.h"

#include <string>
#include <vector>

using namespace zephra;

namespace {

std::vector<std::string> linesOf(const std::vector<std::string_view>& pieces)
{
    EventStreamLines reader;
    std::vector<std::string> lines;
    for (auto piece : pieces) {
        reader.feed(piece, [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
    }
    if (auto last = reader.finish())
        lines.push_back(std::move(*last));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the body is cut.
    unsigned seed = data[0];
    std::string_view body = fuzz::bytes(data + 1, size - 1);
    auto pieces = fuzz::pieces(body, seed, 13);
    auto whole = linesOf({ body });
    fuzz::require(linesOf(pieces) == whole, "lines depend on how the body was cut");
    for (const auto& line : whole) {
        fuzz::require(line.find_first_of("\r\n") == std::string::npos, "a line holds a line break");
        if (auto payload = eventStreamData(line))
            fuzz::require(line.find(*payload) != std::string::npos || payload->empty(), "payload not from the line");
    }
    return 0;
}
