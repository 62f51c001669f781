// The remote event-stream parser: the events of a body do not depend on
// where its chunks end (all at once, byte by byte, or pieces of any length),
// a refusal of an overlong line or event is the same whichever way it comes,
// and every event's text is UTF-8.
#include "FuzzSupport.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/SSEParser.h"
#include "ZephraModelKit/Support/UTF8.h"

using namespace zephra;

namespace {

// Small limits, so that inputs reach them.
constexpr std::size_t maxLine = 256;
constexpr std::size_t maxEvent = 1024;

std::optional<std::vector<SSEEvent>> parsed(const std::vector<std::string_view>& chunks)
{
    SSEParser parser(maxLine, maxEvent);
    std::vector<SSEEvent> events;
    try {
        for (auto chunk : chunks)
            parser.feed(chunk, events);
    } catch (const MCPError&) {
        return std::nullopt;
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view body = fuzz::bytes(data, size);
    auto whole = parsed({ body });
    auto bytes = parsed(fuzz::pieces(body, 0, 1));
    unsigned seed = size ? data[0] : 0;
    auto pieces = parsed(fuzz::pieces(body, seed, 1 + seed % 64));
    fuzz::require(whole == bytes, "byte by byte the events differ");
    fuzz::require(whole == pieces, "in pieces the events differ");
    if (!whole)
        return 0;
    for (const auto& event : *whole) {
        fuzz::require(utf8::isValid(event.data) && utf8::isValid(event.event.value_or(""))
                && utf8::isValid(event.id.value_or("")),
            "an event holds text that is not UTF-8");
        fuzz::require(event.data.size() <= maxEvent, "an event past the limit came through");
    }
    return 0;
}
