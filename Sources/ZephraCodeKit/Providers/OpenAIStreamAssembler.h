#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/ModelProvider.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The state of one streamed chat-completions reply. Turns each parsed chunk
// into model events: thinking and text at once, tool calls when a finish
// reason (or the end of the reply) says they are complete, token usage, and
// one stop event from `finish`. Failures are ProviderErrors.
class OpenAIStreamAssembler {
public:
    std::vector<ModelEvent> consume(const JSONValue& chunk);
    // The calls still pending, then the stop event; empty on a second call.
    std::vector<ModelEvent> finish();

    const std::optional<std::string>& finishReason() const { return m_finishReason; }
    bool isStopped() const { return m_stopped; }

private:
    struct PendingCall {
        std::string id;
        std::string name;
        std::string arguments;
    };

    void readDelta(const JSONValue& delta, std::vector<ModelEvent>& events);
    void readToolCallFragment(const JSONValue& fragment);
    void flushToolCalls(std::vector<ModelEvent>& events);

    std::map<std::int64_t, PendingCall> m_pending; // by the call's index
    std::optional<std::string> m_finishReason;
    bool m_emittedToolCall = false;
    bool m_stopped = false;
};

} // namespace zephra
