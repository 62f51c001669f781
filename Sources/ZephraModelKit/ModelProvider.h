#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/Support/Channel.h"
#include "ZephraModelKit/Support/UUID.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zephra {

enum class ReasoningEffort { low, medium, high, xhigh, max };
inline constexpr std::array<ReasoningEffort, 5> allReasoningEfforts { ReasoningEffort::low, ReasoningEffort::medium,
    ReasoningEffort::high, ReasoningEffort::xhigh, ReasoningEffort::max };
std::string_view toText(ReasoningEffort effort);
std::optional<ReasoningEffort> reasoningEffortFromText(std::string_view text);
std::string_view label(ReasoningEffort effort); // Portuguese menu label

struct ToolSpec {
    std::string name;
    std::string description;
    JSONValue inputSchema;
    bool operator==(const ToolSpec&) const = default;
};

struct ModelRequest {
    std::string system;
    std::vector<Message> messages;
    std::vector<ToolSpec> tools;
    std::optional<ReasoningEffort> effort;
    UUID id = UUID::random();
};

enum class ModelStopReason { endTurn, toolUse, maxTokens };

struct TokenUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheCreationTokens = 0;

    // Saturates at the 64-bit limits: a service's absurd counts never overflow.
    TokenUsage operator+(const TokenUsage& other) const
    {
        return { saturatingSum(inputTokens, other.inputTokens), saturatingSum(outputTokens, other.outputTokens),
            saturatingSum(cacheReadTokens, other.cacheReadTokens),
            saturatingSum(cacheCreationTokens, other.cacheCreationTokens) };
    }
    TokenUsage& operator+=(const TokenUsage& other) { return *this = *this + other; }
    bool operator==(const TokenUsage&) const = default;

    static std::int64_t saturatingSum(std::int64_t a, std::int64_t b)
    {
        std::int64_t sum;
        if (!__builtin_add_overflow(a, b, &sum))
            return sum;
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
};

// One event of a model stream. Text, thinking and tool calls are the reply's
// content; the rest is bookkeeping.
struct ModelEvent {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Thinking {
        std::string text;
        bool operator==(const Thinking&) const = default;
    };
    struct ToolUse {
        std::string id;
        std::string name;
        JSONValue input;
        bool operator==(const ToolUse&) const = default;
    };
    struct Usage {
        TokenUsage usage;
        bool operator==(const Usage&) const = default;
    };
    struct Cost {
        std::int64_t credits = 0;
        bool operator==(const Cost&) const = default;
    };
    struct Stop {
        ModelStopReason reason;
        bool operator==(const Stop&) const = default;
    };
    struct HistorySignature {
        std::string signature;
        bool operator==(const HistorySignature&) const = default;
    };

    using Value = std::variant<Text, Thinking, ToolUse, Usage, Cost, Stop, HistorySignature>;
    Value value;

    ModelEvent() = default;
    // From one of its kinds (`ModelEvent::Text { … }`), moved into place.
    template<typename Kind>
        requires std::is_constructible_v<Value, Kind&&>
    ModelEvent(Kind&& kind)
        : value(std::forward<Kind>(kind))
    {
    }

    static ModelEvent text(std::string text) { return { Text { std::move(text) } }; }
    static ModelEvent thinking(std::string text) { return { Thinking { std::move(text) } }; }
    static ModelEvent toolUse(std::string id, std::string name, JSONValue input)
    {
        return { ToolUse { std::move(id), std::move(name), std::move(input) } };
    }
    static ModelEvent usage(TokenUsage usage) { return { Usage { usage } }; }
    static ModelEvent cost(std::int64_t credits) { return { Cost { credits } }; }
    static ModelEvent stop(ModelStopReason reason) { return { Stop { reason } }; }
    static ModelEvent historySignature(std::string signature) { return { HistorySignature { std::move(signature) } }; }

    bool isContent() const { return value.index() <= 2; }
    template<typename T>
    const T* as() const { return std::get_if<T>(&value); }

    bool operator==(const ModelEvent&) const = default;
};

// Appends a text (or thinking) event to `events`, a deque or a vector, made
// from the text where it lands: stream readers make one per piece of the
// answer, and an event made empty first would be cleared whole, then moved.
template<typename Events>
void appendTextEvent(Events& events, std::string_view text, bool thinking = false)
{
    if (thinking)
        events.emplace_back(ModelEvent::Thinking { std::string(text) });
    else
        events.emplace_back(ModelEvent::Text { std::string(text) });
}

// Debug text of an event, for test failures and logs.
std::string describe(const ModelEvent& event);

using ModelEventStream = Channel<ModelEvent>;

// A model back end. `stream` returns at once; the work runs on a task of the
// provider's own. The stream ends normally only for a complete reply and with a
// ProviderError for every classified failure. Dropping the stream cancels the
// request.
class ModelProvider {
public:
    virtual ~ModelProvider() = default;
    virtual ModelEventStream stream(const ModelRequest& request) const = 0;
};

} // namespace zephra
