/*
 * Runs one chat turn against a model provider: it streams a reply, answers any web_search tool
 * calls, and sends the results back until the model stops calling tools or the request cap is
 * reached. Each streamed event updates a ChatTurnUpdate that is passed to onUpdate for live
 * display. The messages added during the turn, the joined answer text, the thinking text, the
 * thinking time and the credits spent come back as ChatTurnOutput. When a stream fails after
 * something was kept or paid for, that partial output travels inside a ChatTurnFailure.
 */
#include "ZephraChat/ChatTurnRunner.h"

#include "ZephraChat/ChatErrorText.h"
#include "ZephraModelKit/Service/WebSearchToolText.h"

#include <chrono>
#include <cmath>

namespace zephra {

// Carries the output gathered before the failure, plus the original exception, so callers can keep
// the partial answer and still report the cause.
ChatTurnFailure::ChatTurnFailure(ChatTurnOutput partial, std::exception_ptr underlying)
    : std::runtime_error("chat turn failed")
    , partial(std::move(partial))
    , underlying(std::move(underlying))
{
}

std::function<double()> ChatTurnRunner::defaultMonotonic()
{
    // Seconds since the steady clock's epoch, as a double; only differences between two readings
    // are meaningful.
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

namespace {

// Skips empty parts and puts a blank line between the rest; for example, "a", "" and "b" give
// "a\n\nb".
std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += part;
    }
    return out;
}

// Only text blocks count; tool-use blocks add nothing to the visible answer.
std::string blockTexts(const std::vector<ContentBlock>& blocks)
{
    std::string out;
    for (const auto& block : blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block))
            out += text->text;
    }
    return out;
}

} // namespace

ChatTurnOutput ChatTurnRunner::run(const std::vector<Message>& history, std::optional<ReasoningEffort> effort,
    const std::function<void(const ChatTurnUpdate&)>& onUpdate, std::stop_token stop) const
{
    ChatTurnUpdate update;
    std::vector<Message> conversation = history;
    std::vector<Message> turnMessages;
    std::vector<std::string> answerParts;
    std::int64_t credits = 0;
    std::optional<double> thinkingStart;
    std::optional<std::int64_t> thinkingSeconds;
    std::vector<ToolSpec> tools;
    if (search)
        tools.push_back({ "web_search", std::string(WebSearchToolText::description), WebSearchToolText::inputSchema() });

    // Thinking time is measured once, in whole seconds rounded down, from the first thinking event
    // to the first text event (or the end). For example, a start at 3.2 s and the first text at
    // 10.9 s give 7.
    auto measureThinking = [&] {
        if (thinkingStart && !thinkingSeconds)
            thinkingSeconds = static_cast<std::int64_t>(std::floor(monotonic() - *thinkingStart));
    };
    auto output = [&] { return ChatTurnOutput { turnMessages, joined(answerParts), update.thinking, thinkingSeconds, credits }; };

    // Every request resends the whole conversation so far, including earlier assistant messages
    // and tool results from this turn.
    for (int request = 1;; ++request) {
        ModelRequest modelRequest;
        modelRequest.system = system;
        modelRequest.messages = conversation;
        modelRequest.tools = tools;
        modelRequest.effort = effort;
        modelRequest.id = UUID::random();
        std::string pending;
        std::vector<ContentBlock> blocks;
        std::optional<std::string> signature;
        try {
            ModelEventStream stream = provider->stream(modelRequest);
            while (auto event = stream.next(stop)) {
                if (const auto* text = event->as<ModelEvent::Text>()) {
                    measureThinking();
                    pending += text->text;
                    update.thinkingSeconds = thinkingSeconds;
                    // The preview joins earlier answer parts with this request's text blocks and
                    // the still-open text, so the displayed answer grows without being finalized.
                    std::vector<std::string> parts = answerParts;
                    parts.push_back(blockTexts(blocks) + pending);
                    update.text = joined(parts);
                    // Any text means the search is over, so the searching indicator is cleared.
                    update.searching.reset();
                    onUpdate(update);
                } else if (const auto* thinking = event->as<ModelEvent::Thinking>()) {
                    if (!thinkingStart)
                        thinkingStart = monotonic();
                    update.thinking += thinking->text;
                    onUpdate(update);
                } else if (const auto* toolUse = event->as<ModelEvent::ToolUse>()) {
                    // Text streamed before a tool call is closed into its own block, so the text
                    // and tool blocks keep the order the model sent them in.
                    if (!pending.empty())
                        blocks.push_back(TextBlock { std::exchange(pending, {}) });
                    blocks.push_back(ToolUseBlock { toolUse->id, toolUse->name, toolUse->input });
                } else if (const auto* cost = event->as<ModelEvent::Cost>()) {
                    credits += cost->credits;
                } else if (const auto* history = event->as<ModelEvent::HistorySignature>()) {
                    signature = history->signature;
                }
            }
        } catch (...) {
            // With nothing kept and no credits spent, the original error passes through unchanged;
            // otherwise it is wrapped with the partial output so spent work is not lost.
            if (turnMessages.empty() && credits <= 0)
                throw;
            measureThinking();
            throw ChatTurnFailure(output(), std::current_exception());
        }
        if (!pending.empty())
            blocks.push_back(TextBlock { std::move(pending) });
        // A request that produced no blocks ends the turn.
        if (blocks.empty())
            break;
        Message assistant { Role::assistant, blocks, signature };
        conversation.push_back(assistant);
        turnMessages.push_back(std::move(assistant));
        if (std::string text = blockTexts(blocks); !text.empty())
            answerParts.push_back(std::move(text));

        std::vector<ContentBlock> results;
        for (const auto& block : blocks) {
            const auto* use = std::get_if<ToolUseBlock>(&block);
            if (!use)
                continue;
            results.push_back(answer(*use, request, update, onUpdate, stop));
        }
        // No tool calls means the model gave its final answer.
        if (results.empty())
            break;
        Message user { Role::user, std::move(results), std::nullopt };
        conversation.push_back(user);
        turnMessages.push_back(std::move(user));
        // The cap is checked after tool results are added, so a turn that hits it ends with a user
        // message of results the model never answered.
        if (request >= maxRequests)
            break;
    }
    measureThinking();
    return output();
}

ContentBlock ChatTurnRunner::answer(const ToolUseBlock& use, int request, ChatTurnUpdate& update,
    const std::function<void(const ChatTurnUpdate&)>& onUpdate, std::stop_token stop) const
{
    // Past searchingRequests, every tool call gets an error result telling the model to answer
    // with what it has, instead of searching again.
    if (request > searchingRequests)
        return ToolResultBlock { use.id, "Search limit reached for this answer. Answer now with what you already found.", true };
    if (use.name != "web_search" || !search)
        return ToolResultBlock { use.id, "Unknown tool " + use.name + ". Only web_search is available.", true };
    auto query = WebSearchToolText::query(use.input);
    // WebSearchToolText::query rejects input without a usable query, and the model is told the
    // accepted length.
    if (!query)
        return ToolResultBlock { use.id, "query must have 3 to 400 characters", true };
    // The query is shown as the search in progress until the next text event clears it.
    update.searching = *query;
    onUpdate(update);
    try {
        auto results = (*search)(*query, stop);
        return ToolResultBlock { use.id, WebSearchToolText::render(*query, results), false };
    } catch (const std::exception& error) {
        // A failed search becomes an error result the model can read, so the turn continues
        // instead of aborting.
        return ToolResultBlock { use.id, std::string("The web search failed: ") + describeError(std::current_exception()), true };
    }
}

} // namespace zephra
