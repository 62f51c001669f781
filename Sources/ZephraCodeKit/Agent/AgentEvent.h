#pragma once

#include "ZephraCodeKit/Agent/ContextUsage.h"
#include "ZephraCodeKit/Agent/MessageList.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/ModelProvider.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// Why a run of the agent loop ended.
struct AgentStopReason {
    enum class Kind {
        failed,        // the model request failed; `text` is for the user
        blockedByHook, // the UserPromptSubmit hook blocked; `text` is its reason
        stoppedByHook, // a hook asked to stop; `text` is its optional reason
        completed,
        maxTurns,
        cancelled,
    };

    Kind kind = Kind::completed;
    std::optional<std::string> text {};

    static AgentStopReason failed(std::string message) { return { Kind::failed, std::move(message) }; }
    static AgentStopReason blockedByHook(std::string reason) { return { Kind::blockedByHook, std::move(reason) }; }
    static AgentStopReason stoppedByHook(std::optional<std::string> reason) { return { Kind::stoppedByHook, std::move(reason) }; }
    static AgentStopReason completed() { return { Kind::completed, std::nullopt }; }
    static AgentStopReason maxTurns() { return { Kind::maxTurns, std::nullopt }; }
    static AgentStopReason cancelled() { return { Kind::cancelled, std::nullopt }; }

    bool operator==(const AgentStopReason&) const = default;
};

// The loop's report to its host, one value per thing that happened.
struct AgentEvent {
    struct Text {
        std::string text {};
        bool operator==(const Text&) const = default;
    };
    struct Thinking {
        std::string text {};
        bool operator==(const Thinking&) const = default;
    };
    struct ToolUse {
        std::string id {};
        std::string name {};
        JSONValue input;
        bool operator==(const ToolUse&) const = default;
    };
    struct ToolResult {
        std::string id {};
        ToolOutput output;
        bool operator==(const ToolResult&) const = default;
    };
    // Always the last event of a run, emitted exactly once.
    struct Finished {
        AgentStopReason reason;
        bool operator==(const Finished&) const = default;
    };
    // Message counts before and after compaction.
    struct Compacted {
        std::int64_t before = 0;
        std::int64_t after = 0;
        bool operator==(const Compacted&) const = default;
    };
    struct CompactionFailed {
        std::string description {};
        bool operator==(const CompactionFailed&) const = default;
    };
    struct ContextReport {
        ContextUsage usage;
        bool operator==(const ContextReport&) const = default;
    };

    std::variant<Text, Thinking, ToolUse, ToolResult, Finished, Compacted, CompactionFailed, ContextReport> value;

    static AgentEvent text(std::string text) { return { Text { std::move(text) } }; }
    static AgentEvent thinking(std::string text) { return { Thinking { std::move(text) } }; }
    static AgentEvent toolUse(std::string id, std::string name, JSONValue input)
    {
        return { ToolUse { std::move(id), std::move(name), std::move(input) } };
    }
    static AgentEvent toolResult(std::string id, ToolOutput output) { return { ToolResult { std::move(id), std::move(output) } }; }
    static AgentEvent finished(AgentStopReason reason) { return { Finished { std::move(reason) } }; }
    static AgentEvent compacted(std::int64_t before, std::int64_t after) { return { Compacted { before, after } }; }
    static AgentEvent compactionFailed(std::string description) { return { CompactionFailed { std::move(description) } }; }
    static AgentEvent contextUsage(ContextUsage usage) { return { ContextReport { std::move(usage) } }; }

    template<typename T>
    const T* as() const { return std::get_if<T>(&value); }

    bool operator==(const AgentEvent&) const = default;
};

// What a run leaves behind: the whole conversation (shared with the history
// the run was lent, never copied), why it stopped and what it consumed.
struct AgentResult {
    MessageList messages {};
    AgentStopReason stopReason;
    TokenUsage usage;
    std::int64_t creditsCharged = 0;
};

} // namespace zephra
