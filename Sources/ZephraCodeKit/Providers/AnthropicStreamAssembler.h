#pragma once

#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/ModelReplyStream.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Turns the decoded server-sent events of one Messages API answer into model
// events. One assembler per answer, fed every "data:" payload in arrival order.
// Each call yields at most one event; failures are ProviderErrors.
class AnthropicStreamAssembler {
public:
    std::optional<ModelEvent> consume(const JSONValue& event);

    // Feeds one raw "data:" payload: the same outcome as parsing it and calling
    // `consume`, while the common content deltas skip the general parser.
    // An unparsable payload yields nothing.
    std::optional<ModelEvent> consumePayload(std::string_view payload);

    // Reads the line at `start` when it is a "data:" line holding a content
    // delta whose CR or LF also lies in `bytes`: appends its event, if any,
    // and returns the index of that CR or LF. Otherwise returns npos and
    // changes nothing; the line is then to be cut and fed as usual.
    // `knownUTF8`: `bytes` is known to be UTF-8 (see jsonliteral::readRest).
    std::size_t consumeContentDeltaLine(std::string_view bytes, std::size_t start, ValueQueue<ModelEvent>& events,
        bool knownUTF8);

    // For "message_stop".
    std::optional<ModelEvent> finish();
    // After the last line of the body.
    std::optional<ModelEvent> endOfStream();

private:
    struct ToolBlock {
        std::string id;
        std::string name;
        std::string json;
    };

    std::optional<ModelEvent> messageStart(const JSONValue& event);
    void contentBlockStart(const JSONValue& event);
    std::optional<ModelEvent> contentBlockDelta(const JSONValue& event);
    std::optional<ModelEvent> contentBlockStop(const JSONValue& event);
    std::optional<ModelEvent> messageDelta(const JSONValue& event);
    void appendToolInput(std::int64_t index, std::string_view piece);
    void rejectBrokenToolCall() const;

    std::map<std::int64_t, ToolBlock> m_toolBlocks;
    std::optional<ModelStopReason> m_stopReason;
    std::int64_t m_emittedOutputTokens = 0;
    bool m_stopped = false;
    std::optional<std::string> m_truncatedTool;
    std::string m_room; // where a delta's text is decoded (see jsonliteral::readRest)
};

// The bytes of a Messages API event stream, in pieces of any size, to model
// events: lines cut by EventStreamLines, each "data:" payload (spaces and tabs
// around it trimmed) through one assembler. Failures are ProviderErrors.
// The provider's decoder, and the one its tests and benchmarks drive.
class AnthropicStreamDecoder final : public ModelReplyDecoder {
public:
    // Always true: the reply ends only with the body.
    bool feed(std::string_view bytes, ValueQueue<ModelEvent>& events, bool knownUTF8) override;
    // After the last piece.
    void finish(ValueQueue<ModelEvent>& events) override;

private:
    void consumeLine(std::string_view line, ValueQueue<ModelEvent>& events);

    AnthropicStreamAssembler m_assembler;
    EventStreamLines m_lines;
};

} // namespace zephra
