#pragma once

// An Anthropic event-stream body decoded two ways, for the tests and the fuzz
// target that hold the byte decoder to the plain one: every line cut and
// every "data:" payload fed to an assembler, or the body fed in pieces to
// the decoder the provider uses.
#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"
#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace zephra::testing {

struct DecodedBody {
    std::vector<ModelEvent> events;
    std::optional<ProviderError> error;
    bool operator==(const DecodedBody&) const = default;
};

inline DecodedBody decodeLineByLine(std::string_view body)
{
    DecodedBody decoded;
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

// `checked`: each piece comes with what the HTTP client's check of the body
// says (see HTTPResponse::bodyIsUTF8), as the provider feeds it.
inline DecodedBody decodeInPieces(const std::vector<std::string_view>& pieces, bool checked = false)
{
    DecodedBody decoded;
    AnthropicStreamDecoder decoder;
    ValueQueue<ModelEvent> ready;
    utf8::PieceChecker checker;
    try {
        for (auto piece : pieces) {
            checker.add(piece);
            decoder.feed(piece, ready, checked && checker.wellFormedSoFar());
        }
        decoder.finish(ready);
    } catch (const ProviderError& error) {
        decoded.error = error;
    }
    decoded.events.assign(std::make_move_iterator(ready.begin()), std::make_move_iterator(ready.end()));
    return decoded;
}

} // namespace zephra::testing
