#include "ZephraCodeKit/Agent/ContextCompactor.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <cmath>
#include <limits>

namespace zephra {

namespace {

constexpr std::size_t keptToolResults = 3;
constexpr std::size_t keptAssistantReplies = 3;
constexpr std::size_t longestQuotedRequest = 8000; // UTF-8 bytes
// Each summary request carries up to a trigger's worth of history, so a few of
// them already cost several full windows; older messages beyond what they can
// carry are left out (and the summary says so) rather than sending dozens.
constexpr std::int64_t mostSummaryRequests = 4;
// What flattening adds around a block ("[Tool result: …]", "[Called … with input: …]").
constexpr std::int64_t flatteningWeightPerBlock = 32;
// Characters of history a summary request must have room for before splitting
// the history into pieces is worth it.
constexpr std::int64_t smallestSummaryRoom = 1024;

constexpr std::string_view summaryInstruction
    = "Write a summary of the conversation so far for your own future reference. Include: the user's goals and "
      "constraints; decisions made and why; files read or changed and their current state; commands run and notable "
      "results; errors hit and how they were fixed; work that is still pending; and the most likely next step.";
constexpr std::string_view summarySystemPrompt
    = "You are summarizing a coding session so work can continue after the earlier messages are removed from "
      "context. Be thorough but compact. Do not call tools. Reply with plain text only.";

std::optional<std::string> compactJSON(const JSONValue& value)
{
    try {
        return value.serialized();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::size_t> turnStarts(const std::vector<Message>& messages)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (ContextCompactor::isTurnStart(messages[i]))
            starts.push_back(i);
    }
    return starts;
}

std::string joinedTexts(const Message& message)
{
    std::string joined;
    bool first = true;
    for (const auto& block : message.content) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            if (!first)
                joined += '\n';
            joined += text->text;
            first = false;
        }
    }
    return joined;
}

} // namespace

std::int64_t ContextCompactor::triggerTokens() const
{
    double product = static_cast<double>(contextWindow) * triggerFraction;
    std::int64_t trigger;
    // Out-of-range products would be undefined to convert; clamp them instead.
    if (!std::isfinite(product) || product >= 9.2e18)
        trigger = std::numeric_limits<std::int64_t>::max();
    else if (product <= -9.2e18)
        trigger = std::numeric_limits<std::int64_t>::min();
    else
        trigger = static_cast<std::int64_t>(product);
    if (triggerCeiling && *triggerCeiling < trigger)
        return *triggerCeiling;
    return trigger;
}

bool ContextCompactor::isTurnStart(const Message& message)
{
    if (message.role != Role::user)
        return false;
    bool hasText = false;
    for (const auto& block : message.content) {
        if (std::holds_alternative<ToolResultBlock>(block))
            return false;
        if (std::holds_alternative<TextBlock>(block))
            hasText = true;
    }
    return hasText;
}

std::int64_t ContextCompactor::characterWeight(const Message& message)
{
    std::int64_t weight = 0;
    for (const auto& block : message.content) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            weight += static_cast<std::int64_t>(text::graphemeCount(text->text));
        } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            weight += static_cast<std::int64_t>(text::graphemeCount(use->name));
            if (auto json = compactJSON(use->input))
                weight += static_cast<std::int64_t>(json->size());
        } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
            weight += static_cast<std::int64_t>(text::graphemeCount(result->content));
        }
    }
    return weight;
}

std::int64_t ContextCompactor::estimatedTokens(const std::vector<Message>& messages)
{
    std::int64_t weight = 0;
    for (const auto& message : messages)
        weight += characterWeight(message);
    return tokensFromWeight(weight);
}

bool ContextCompactor::needsCompaction(const std::vector<Message>& messages,
    std::optional<std::int64_t> reportedTokens) const
{
    return needsCompactionAt(estimatedTokens(messages), reportedTokens);
}

bool ContextCompactor::needsCompactionAt(std::int64_t estimated, std::optional<std::int64_t> reportedTokens) const
{
    return std::max(estimated, reportedTokens.value_or(0)) >= triggerTokens();
}

std::vector<Message> ContextCompactor::compact(const std::vector<Message>& messages, const ModelProvider& provider,
    std::optional<std::int64_t> reportedTokens, const Charge& charge, std::stop_token token) const
{
    auto starts = turnStarts(messages);
    if (starts.size() > static_cast<std::size_t>(std::max(keepRecentTurns, 0))) {
        std::size_t kept = static_cast<std::size_t>(std::max(keepRecentTurns, 1));
        std::size_t cut = starts[starts.size() - kept];
        if (cut > 0) {
            std::string summary = summarize(messages, cut, provider, charge, token);
            std::vector<Message> retained(messages.begin() + cut, messages.end());
            std::string header = std::string(continuationHeader) + summary + "\n\n";
            retained.front().content.insert(retained.front().content.begin(), TextBlock { std::move(header) });
            return retained;
        }
    }
    return compactWithinTurn(messages, starts, provider, reportedTokens, charge, token);
}

std::vector<Message> ContextCompactor::compactWithinTurn(const std::vector<Message>& messages,
    const std::vector<std::size_t>& starts, const ModelProvider& provider, std::optional<std::int64_t> reportedTokens,
    const Charge& charge, const std::stop_token& token) const
{
    auto elided = elideOldToolResults(messages);
    // What the estimate cannot see (system prompt, tool definitions) stays
    // after elision, so it counts against the trigger too.
    std::int64_t overhead = std::max<std::int64_t>(reportedTokens.value_or(0) - estimatedTokens(messages), 0);
    if (estimatedTokens(elided) + overhead < triggerTokens())
        return elided;

    std::vector<std::size_t> replies;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].role == Role::assistant)
            replies.push_back(i);
    }
    if (replies.size() <= keptAssistantReplies)
        return elided;
    std::size_t cut = replies[replies.size() - keptAssistantReplies];
    if (cut == 0 || messages[cut - 1].role != Role::user)
        return elided;

    std::string summary = summarize(messages, cut, provider, charge, token);
    std::string text = std::string(continuationHeader) + summary;
    if (!starts.empty() && starts.back() < cut) {
        // The current turn's request is about to leave the context; a long one
        // is left out rather than cut mid-sentence.
        std::string request = joinedTexts(messages[starts.back()]);
        if (!request.empty() && request.size() <= longestQuotedRequest)
            text += "\n\nThe user's request in this turn was:\n" + request;
    }
    std::vector<Message> result;
    result.reserve(messages.size() - cut + 1);
    result.push_back(Message::user(std::move(text)));
    result.insert(result.end(), messages.begin() + cut, messages.end());
    return result;
}

std::vector<Message> ContextCompactor::elideOldToolResults(const std::vector<Message>& messages)
{
    std::vector<Message> result = messages;
    std::size_t seen = 0;
    for (auto message = result.rbegin(); message != result.rend(); ++message) {
        for (auto block = message->content.rbegin(); block != message->content.rend(); ++block) {
            auto* toolResult = std::get_if<ToolResultBlock>(&*block);
            if (!toolResult)
                continue;
            if (++seen > keptToolResults)
                toolResult->content = std::string(elidedToolOutput);
        }
    }
    return result;
}

Message ContextCompactor::flattened(const Message& message)
{
    Message flat;
    flat.role = message.role;
    for (const auto& block : message.content) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            flat.content.push_back(*text);
        } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            std::string json = utf8::decodeLossy(compactJSON(use->input).value_or(""));
            flat.content.push_back(TextBlock { "[Called " + use->name + " with input: " + json + "]" });
        } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
            flat.content.push_back(
                TextBlock { std::string("[Tool ") + (result->isError ? "error" : "result") + ": " + result->content + "]" });
        }
    }
    return flat;
}

namespace {

std::int64_t graphemeWeight(std::string_view text)
{
    return static_cast<std::int64_t>(text::graphemeCount(text));
}

// A flattened message whose text alone is over `room`: its start and end kept,
// the middle left out with a note of how much.
Message shortened(const Message& flat, std::int64_t room)
{
    std::string joined = joinedTexts(flat);
    auto total = graphemeWeight(joined);
    auto half = static_cast<std::size_t>(std::max<std::int64_t>(room - 64, 0) / 2);
    std::string_view head = text::graphemePrefix(joined, half);
    std::string_view tail = text::graphemeSuffix(joined, half);
    auto omitted = total - 2 * static_cast<std::int64_t>(half);
    Message result;
    result.role = flat.role;
    result.content.push_back(TextBlock {
        std::string(head) + "\n[… " + std::to_string(omitted) + " characters left out …]\n" + std::string(tail) });
    return result;
}

// Puts `text` before everything else the piece says, as the user.
void prependUserText(std::vector<Message>& piece, std::string text)
{
    if (!piece.empty() && piece.front().role == Role::user)
        piece.front().content.insert(piece.front().content.begin(), TextBlock { std::move(text) });
    else
        piece.insert(piece.begin(), Message::user(std::move(text)));
}

} // namespace

std::string ContextCompactor::summarize(const std::vector<Message>& messages, std::size_t end,
    const ModelProvider& provider, const Charge& charge, const std::stop_token& token) const
{
    // The request's own text counts against the trigger too; an unknown or
    // absurd window means no limit.
    std::int64_t trigger = triggerTokens();
    constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max() / 16;
    std::int64_t limit = trigger <= 0 || trigger >= unlimited / 4
        ? unlimited
        : trigger * 4 - graphemeWeight(summarySystemPrompt) - graphemeWeight(summaryInstruction);
    // A window too small for even the request's own text cannot be helped by
    // pieces: send the history in one.
    if (limit < smallestSummaryRoom)
        limit = unlimited;

    // Walk back from the newest older message while the requests can still
    // carry it; the weights are upper bounds of the flattened ones, so only the
    // part that is sent is ever weighed.
    std::size_t start = end;
    std::int64_t carried = 0;
    while (start > 0) {
        const Message& message = messages[start - 1];
        std::int64_t weight = std::min(
            characterWeight(message) + flatteningWeightPerBlock * static_cast<std::int64_t>(message.content.size()),
            limit);
        if (limit != unlimited && carried + weight > limit * mostSummaryRequests)
            break;
        carried += weight;
        --start;
    }

    std::string summary;
    std::size_t next = start;
    while (next < end) {
        checkCancellation(token);
        std::string preamble;
        if (!summary.empty())
            preamble = "Summary of the earlier part of this conversation:\n\n" + summary;
        else if (start > 0)
            preamble = "The " + std::to_string(start) + " oldest messages of this conversation are left out here "
                "because they were too long to summarise.";
        std::int64_t room = std::max<std::int64_t>(limit - graphemeWeight(preamble), limit / 2);

        std::vector<Message> piece;
        std::int64_t used = 0;
        while (next < end) {
            Message flat = flattened(messages[next]);
            std::int64_t weight = characterWeight(flat);
            if (!piece.empty() && used + weight > room)
                break;
            if (weight > room - used) {
                flat = shortened(flat, room - used);
                weight = room - used;
            }
            used += weight;
            piece.push_back(std::move(flat));
            ++next;
        }
        if (!preamble.empty())
            prependUserText(piece, std::move(preamble));
        summary = requestSummary(std::move(piece), provider, charge, token);
    }
    if (start > 0)
        summary = "(The " + std::to_string(start) + " oldest messages were too long to summarise and are left out.)\n\n"
            + summary;
    return summary;
}

std::string ContextCompactor::requestSummary(std::vector<Message> piece, const ModelProvider& provider,
    const Charge& charge, const std::stop_token& token)
{
    if (!piece.empty() && piece.back().role == Role::user)
        piece.back().content.push_back(TextBlock { std::string(summaryInstruction) });
    else
        piece.push_back(Message::user(std::string(summaryInstruction)));

    ModelRequest request;
    request.system = std::string(summarySystemPrompt);
    request.messages = std::move(piece);

    auto stream = provider.stream(request);
    std::string summary;
    std::optional<ModelStopReason> stop;
    while (auto event = stream.next(token)) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, ModelEvent::Text>)
                    summary += value.text;
                else if constexpr (std::is_same_v<T, ModelEvent::Usage>)
                    charge(value.usage, 0);
                else if constexpr (std::is_same_v<T, ModelEvent::Cost>)
                    charge(TokenUsage {}, value.credits);
                else if constexpr (std::is_same_v<T, ModelEvent::Stop>)
                    stop = value.reason;
            },
            event->value);
    }
    checkCancellation(token);
    if (!stop || *stop == ModelStopReason::maxTokens)
        throw CompactionError(CompactionError::Kind::incompleteSummary);
    auto trimmed = text::trimmingWhitespaceAndNewlines(summary);
    if (trimmed.empty())
        throw CompactionError(CompactionError::Kind::emptySummary);
    return std::string(trimmed);
}

} // namespace zephra
