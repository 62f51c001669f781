#pragma once

#include "ZephraModelKit/JSONStringLiteral.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/ProviderError.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Turns the lines of a gateway reply into model events. Lines that are not
// JSON objects with a string "type", or whose type is unknown, are skipped.
// Text and thinking pieces in the shape the gateway writes them are read
// without building a JSON tree; everything else goes to the JSON parser.
class GatewayReplyReader {
public:
    GatewayReplyReader() = default;
    // Reads string literals with `decoder` (one of
    // jsonliteral::detail::availableDecoders()) instead of the fastest one,
    // so tests can hold each way of reading to the others.
    explicit GatewayReplyReader(jsonliteral::Decoder decoder)
        : m_decoder(decoder)
    {
    }

    // Appends the line's event, if any, to `events`. Returns false when the
    // line ends the reply (an "error" line, whose error is then `failure`).
    bool read(std::string_view line, std::vector<ModelEvent>& events);
    bool read(std::string_view line, ValueQueue<ModelEvent>& events);

    // A "message_stop" line was read.
    bool finished() const { return m_finished; }
    const std::optional<ProviderError>& failure() const { return m_failure; }

    // The fast path alone: the event of a text or thinking line in the
    // gateway's own shape, or nothing when unsure.
    std::optional<ModelEvent> fastDelta(std::string_view line);

    // The fast path as `EventStreamLines::feed`'s claim: text and thinking
    // lines in the gateway's own shape, one after the other from `start`,
    // each ending with a CR or LF within `bytes`, are read where they lie,
    // without cutting them out first. Appends their events and returns the
    // index of the CR or LF that ends the last one (the lines before it end
    // with LF: a CR ends the run, so the caller sees whether an LF follows
    // it); npos when the line at `start` is not one (it then comes to
    // `read`). `knownUTF8`: `bytes` is known to be UTF-8 (see
    // jsonliteral::readRest).
    std::size_t claimDeltas(std::string_view bytes, std::size_t start, ValueQueue<ModelEvent>& events,
        bool knownUTF8 = false);

private:
    template<typename Events>
    bool readInto(std::string_view line, Events& events);

    // One line of claimDeltas: the index of its CR or LF, or npos.
    std::size_t claimDelta(std::string_view bytes, std::size_t start, ValueQueue<ModelEvent>& events, bool knownUTF8);

    jsonliteral::Decoder m_decoder = jsonliteral::detail::bestDecoder();
    bool m_finished = false;
    std::optional<ProviderError> m_failure;
    std::string m_room; // where a piece's text is decoded (see jsonliteral::readRest)
};

} // namespace zephra
