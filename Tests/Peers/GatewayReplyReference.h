#pragma once

// A gateway reply decoded as the provider does, for the tests and the fuzz
// target that hold the in-place reading of text and thinking lines to the
// plain one.
#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"

#include <string_view>
#include <tuple>

namespace zephra::testing {

// The events and end of `body`, arriving in two pieces split at `split`, with
// text and thinking lines read where they lie (`claim`) or cut out first, and
// string literals read by `decoder`.
inline auto decodeGatewayReply(std::string_view body, std::size_t split, bool claim,
    jsonliteral::Decoder decoder = jsonliteral::detail::bestDecoder())
{
    GatewayReplyReader reader(decoder);
    EventStreamLines lines;
    ValueQueue<ModelEvent> events;
    auto onLine = [&](std::string_view line) { return reader.read(line, events); };
    auto claimLine = [&](std::string_view bytes, std::size_t start) {
        return claim ? reader.claimDeltas(bytes, start, events) : std::string_view::npos;
    };
    if (lines.feed(body.substr(0, split), onLine, claimLine) && lines.feed(body.substr(split), onLine, claimLine)) {
        if (auto last = lines.finish())
            onLine(*last);
    }
    return std::tuple(std::move(events), reader.finished(), reader.failure());
}

} // namespace zephra::testing
