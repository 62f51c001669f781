// A Messages API event-stream body decoded as it arrives: however the body is
// cut into pieces, the byte decoder must give what cutting lines and feeding
// each "data:" payload to an assembler gives, failures included.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"
#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/ProviderError.h"

#include <deque>
#include <optional>
#include <vector>

using namespace zephra;

namespace {

struct Decoded {
    std::vector<ModelEvent> events;
    std::optional<ProviderError> error;
    bool operator==(const Decoded&) const = default;
};

Decoded lineByLine(std::string_view body)
{
    Decoded decoded;
    AnthropicStreamAssembler assembler;
    EventStreamLines lines;
    auto consume = [&](std::string_view line) {
        if (auto payload = eventStreamData(line)) {
            if (auto event = assembler.consumePayload(*payload))
                decoded.events.push_back(std::move(*event));
        }
        return true;
    };
    try {
        lines.feed(body, consume);
        if (auto last = lines.finish())
            consume(*last);
        if (auto event = assembler.endOfStream())
            decoded.events.push_back(std::move(*event));
    } catch (const ProviderError& error) {
        decoded.error = error;
    }
    return decoded;
}

Decoded inPieces(const std::vector<std::string_view>& pieces)
{
    Decoded decoded;
    AnthropicStreamDecoder decoder;
    std::deque<ModelEvent> ready;
    try {
        for (auto piece : pieces)
            decoder.feed(piece, ready);
        decoder.finish(ready);
    } catch (const ProviderError& error) {
        decoded.error = error;
    }
    decoded.events.assign(std::make_move_iterator(ready.begin()), std::make_move_iterator(ready.end()));
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the body is cut.
    unsigned seed = data[0];
    std::string_view body = fuzz::bytes(data + 1, size - 1);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0, step = 1; at < body.size(); at += step) {
        step = 1 + (seed + at * 7) % 97;
        pieces.push_back(body.substr(at, step));
    }
    Decoded expected = lineByLine(body);
    fuzz::require(inPieces({ body }) == expected, "the whole body decodes differently");
    fuzz::require(inPieces(pieces) == expected, "the decoded events depend on how the body was cut");
    return 0;
}
