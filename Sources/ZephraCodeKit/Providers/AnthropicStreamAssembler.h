#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/ModelProvider.h"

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
};

} // namespace zephra
