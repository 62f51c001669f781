#pragma once

#include "ZephraCodeKit/Agent/CompactionError.h"
#include "ZephraCodeKit/Agent/ContextUsage.h"
#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/ConversationText.h"
#include "ZephraModelKit/ModelProvider.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace zephra {

// Keeps a conversation inside the model's context window: estimates its size,
// says when it has grown past the trigger, and shrinks it by summarising older
// turns (one extra model request) or eliding old tool outputs.
struct ContextCompactor {
    std::int64_t contextWindow = 0;
    double triggerFraction = 0.8;
    int keepRecentTurns = 3;
    std::optional<std::int64_t> triggerCeiling {};

    // Opens the first message of a compacted history; the transcript model
    // recognises a compacted history by it.
    static constexpr std::string_view continuationHeader = ConversationText::continuationHeader;
    static constexpr std::string_view elidedToolOutput = "[tool output elided to save context]";

    // Usage and credits of the summary request, reported as they stream in.
    using Charge = std::function<void(const TokenUsage& usage, std::int64_t credits)>;

    // window × fraction truncated, capped by the ceiling.
    std::int64_t triggerTokens() const;

    // Characters of the text and tool results plus tool names and the bytes of
    // their JSON input, over 4 rounded up.
    static std::int64_t estimatedTokens(const std::vector<Message>& messages);
    // One message's share of the estimate before the division, so callers can
    // keep a running total instead of walking the whole conversation.
    static std::int64_t characterWeight(const Message& message);
    static std::int64_t tokensFromWeight(std::int64_t weight) { return (weight + 3) / 4; }

    bool needsCompaction(const std::vector<Message>& messages, std::optional<std::int64_t> reportedTokens) const;
    bool needsCompactionAt(std::int64_t estimatedTokens, std::optional<std::int64_t> reportedTokens) const;

    // The replacement conversation. Throws the provider's error, CompactionError
    // for an unusable summary, CancellationError when `token` fired. The input
    // is never changed.
    std::vector<Message> compact(const std::vector<Message>& messages, const ModelProvider& provider,
        std::optional<std::int64_t> reportedTokens, const Charge& charge, std::stop_token token) const;

    // Every tool result but the three newest replaced by a placeholder.
    static std::vector<Message> elideOldToolResults(const std::vector<Message>& messages);
    // A plain user message with text: the start of a turn.
    static bool isTurnStart(const Message& message);

private:
    std::vector<Message> compactWithinTurn(const std::vector<Message>& messages, const std::vector<std::size_t>& starts,
        const ModelProvider& provider, std::optional<std::int64_t> reportedTokens, const Charge& charge,
        const std::stop_token& token) const;
    // Summarises messages [0, end) in as many requests as keep each under the
    // trigger, oldest first, each folding in the summary so far.
    std::string summarize(const std::vector<Message>& messages, std::size_t end, const ModelProvider& provider,
        const Charge& charge, const std::stop_token& token) const;
    static std::string requestSummary(std::vector<Message> piece, const ModelProvider& provider, const Charge& charge,
        const std::stop_token& token);
    static Message flattened(const Message& message);
};

} // namespace zephra
