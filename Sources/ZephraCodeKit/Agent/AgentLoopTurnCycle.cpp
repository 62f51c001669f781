#include "ZephraCodeKit/Agent/AgentLoop.h"

#include "ZephraCodeKit/Agent/AutoRequest.h"
#include "ZephraCodeKit/Agent/WorkingConversation.h"
#include "ZephraCodeKit/Hooks/HookRunner.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Text.h"

#include <set>

namespace zephra {

namespace {

constexpr std::string_view stoppedNote = "Not run: the user stopped the session.";
constexpr std::string_view failedNote = "Not run: the model response failed.";
constexpr std::string_view continuationText
    = "Your previous response hit the output token limit and was cut off; a tool call that was still being written "
      "was dropped. Continue from where you stopped. Split large writes into several smaller Write or Edit calls.";
constexpr std::string_view stopHookDefault = "A Stop hook asked you to continue.";

std::string failureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        return providerError.userMessage();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

std::vector<std::string> usedDeferrableTools(const std::vector<Message>& history)
{
    std::vector<std::string> names;
    std::set<std::string_view> seen;
    for (const auto& message : history) {
        for (const auto& block : message.content) {
            const auto* use = std::get_if<ToolUseBlock>(&block);
            if (use && isDeferrableToolName(use->name) && seen.insert(use->name).second)
                names.push_back(use->name);
        }
    }
    return names;
}

} // namespace

struct AgentLoop::RunState {
    RunState(std::string prompt, WorkingConversation& conversation)
        : prompt(std::move(prompt))
        , conversation(conversation)
    {
    }

    std::string prompt;
    // The history lent to the run.
    WorkingConversation& conversation;
    TokenUsage usage;
    std::int64_t credits = 0;
    int turnIndex = 0;
    int cutOffInARow = 0;   // replies in a row that stopped at the output limit
    int nextCutOffInARow = 0;
    int stopHookContinuations = 0;
    std::optional<std::int64_t> reportedTokens;
    bool compactionOff = false;
};

struct AgentLoop::Reply {
    std::vector<ContentBlock> blocks;
    std::string pendingText;
    std::vector<Call> calls;
    std::optional<ModelStopReason> stop;
    std::optional<std::string> signature;
    std::int64_t reportedTokens = 0;
    std::int64_t cachedTokens = 0;

    void flushText()
    {
        if (!pendingText.empty())
            blocks.push_back(TextBlock { std::exchange(pendingText, {}) });
    }
};

AgentResult AgentLoop::run(std::string prompt, std::vector<Message> history, const EventHandler& onEvent,
    std::stop_token token)
{
    WorkingConversation conversation(std::move(history));
    return runWith(std::move(prompt), conversation, onEvent, std::move(token));
}

AgentResult AgentLoop::runWith(std::string prompt, WorkingConversation& history, const EventHandler& onEvent,
    std::stop_token token)
{
    auto outer = AutoRequest::user.get();
    std::string request = outer ? *outer : prompt;
    return AutoRequest::user.withValue(std::move(request),
        [&] { return runLoop(prompt, history, onEvent, token); });
}

AgentResult AgentLoop::runLoop(const std::string& prompt, WorkingConversation& history, const EventHandler& onEvent,
    const std::stop_token& token)
{
    auto emit = [&](AgentEvent event) {
        if (onEvent)
            onEvent(event);
    };

    m_deferred->seed(usedDeferrableTools(history.messages()));
    std::vector<ContentBlock> promptBlocks { TextBlock { prompt } };

    if (m_hooks && m_firesTurnHooks) {
        HookInput input = hookInput(HookEvent::userPromptSubmit);
        input.prompt = prompt;
        HookOutcome outcome = m_hooks->run(input, token);
        std::optional<AgentStopReason> refusal;
        if (outcome.blocked)
            refusal = AgentStopReason::blockedByHook(outcome.blockReason.value_or("blocked by hook"));
        else if (outcome.stopRequested)
            refusal = AgentStopReason::stoppedByHook(outcome.stopReason);
        if (refusal) {
            emit(AgentEvent::finished(*refusal));
            return { history.share(), *refusal, {}, 0 };
        }
        for (auto& context : outcome.additionalContext)
            promptBlocks.push_back(TextBlock { std::move(context) });
    }
    for (auto& notice : finishedBackgroundNotices())
        promptBlocks.push_back(std::move(notice));

    RunState state(prompt, history);
    state.conversation.append(Message { Role::user, std::move(promptBlocks), std::nullopt });
    // The prompt is kept before anything runs: a crash during the first
    // round must not lose what the user typed.
    if (m_onProgress)
        m_onProgress(state.conversation.messages(), token);

    auto finish = [&](AgentStopReason reason) {
        emit(AgentEvent::finished(reason));
        return AgentResult { state.conversation.share(), std::move(reason), state.usage, state.credits };
    };

    if (m_maxTurns <= 0)
        return finish(AgentStopReason::maxTurns());

    for (;;) {
        if (auto stop = turn(state, onEvent, token))
            return finish(std::move(*stop));
        if (state.turnIndex + 1 >= m_maxTurns)
            return finish(AgentStopReason::maxTurns());
        state.cutOffInARow = state.nextCutOffInARow;
        ++state.turnIndex;
    }
}

std::optional<AgentStopReason> AgentLoop::turn(RunState& state, const EventHandler& onEvent,
    const std::stop_token& token)
{
    if (token.stop_requested())
        return AgentStopReason::cancelled();
    if (!compactIfNeeded(state, onEvent, token))
        return AgentStopReason::cancelled();

    OfferedTools offered = offer();
    Reply reply;
    if (auto stop = streamReply(state, reply, offered, onEvent, token))
        return stop;
    if (m_compactor && onEvent)
        onEvent(AgentEvent::contextUsage(contextUsage(state, reply, offered)));
    auto stop = decide(state, reply, onEvent, token);
    if (!stop && reply.reportedTokens > 0)
        state.reportedTokens = reply.reportedTokens;
    return stop;
}

bool AgentLoop::compactIfNeeded(RunState& state, const EventHandler& onEvent, const std::stop_token& token)
{
    if (!m_compactor || state.compactionOff)
        return true;
    if (!m_compactor->needsCompactionAt(state.conversation.estimatedTokens(), state.reportedTokens))
        return true;
    auto charge = [&](const TokenUsage& usage, std::int64_t credits) {
        state.usage += usage;
        state.credits += credits;
    };
    try {
        auto compacted = m_compactor->compact(state.conversation.messages(), *m_provider, state.reportedTokens, charge, token);
        if (compacted == state.conversation.messages())
            return true;
        auto before = static_cast<std::int64_t>(state.conversation.size());
        state.conversation.replaceAll(std::move(compacted));
        if (onEvent)
            onEvent(AgentEvent::compacted(before, static_cast<std::int64_t>(state.conversation.size())));
        state.reportedTokens.reset();
    } catch (const CancellationError&) {
        return false;
    } catch (const std::exception& error) {
        if (token.stop_requested())
            return false;
        if (onEvent)
            onEvent(AgentEvent::compactionFailed(error.what()));
        state.compactionOff = true;
    } catch (...) {
        if (token.stop_requested())
            return false;
        if (onEvent)
            onEvent(AgentEvent::compactionFailed("unknown error"));
        state.compactionOff = true;
    }
    return true;
}

std::optional<AgentStopReason> AgentLoop::streamReply(RunState& state, Reply& reply, const OfferedTools& offered,
    const EventHandler& onEvent, const std::stop_token& token)
{
    auto emit = [&](AgentEvent event) {
        if (onEvent)
            onEvent(event);
    };

    ModelRequest request;
    request.system = m_systemPrompt;
    request.tools = offered.specs;
    request.effort = m_effort ? m_effort() : std::nullopt;
    request.id = UUID::random();
    // The conversation is lent to the request, not copied: it is given back
    // below on every path, before anything else touches it.
    state.conversation.lendTo(request.messages);

    std::exception_ptr failure;
    try {
        auto stream = m_provider->stream(request);
        while (auto event = stream.next(token)) {
            std::visit(
                [&](auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, ModelEvent::Text>) {
                        reply.pendingText += value.text;
                        emit(AgentEvent::text(std::move(value.text)));
                    } else if constexpr (std::is_same_v<T, ModelEvent::Thinking>) {
                        emit(AgentEvent::thinking(std::move(value.text)));
                    } else if constexpr (std::is_same_v<T, ModelEvent::ToolUse>) {
                        reply.flushText();
                        reply.blocks.push_back(ToolUseBlock { value.id, value.name, value.input });
                        reply.calls.push_back({ value.id, value.name, value.input });
                        emit(AgentEvent::toolUse(std::move(value.id), std::move(value.name), std::move(value.input)));
                    } else if constexpr (std::is_same_v<T, ModelEvent::Usage>) {
                        const TokenUsage& usage = value.usage;
                        state.usage += usage;
                        reply.reportedTokens += usage.inputTokens + usage.outputTokens + usage.cacheReadTokens
                            + usage.cacheCreationTokens;
                        reply.cachedTokens += usage.cacheReadTokens;
                    } else if constexpr (std::is_same_v<T, ModelEvent::Cost>) {
                        state.credits += value.credits;
                    } else if constexpr (std::is_same_v<T, ModelEvent::Stop>) {
                        reply.stop = value.reason;
                    } else if constexpr (std::is_same_v<T, ModelEvent::HistorySignature>) {
                        reply.signature = std::move(value.signature);
                    }
                },
                event->value);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    state.conversation.restore();
    reply.flushText();

    bool cancelled = token.stop_requested();
    if (failure && !cancelled) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
    }
    if (cancelled) {
        keepUnfinished(state, reply, std::string(stoppedNote), onEvent);
        return AgentStopReason::cancelled();
    }
    if (failure) {
        keepUnfinished(state, reply, std::string(failedNote), onEvent);
        return AgentStopReason::failed(failureMessage(failure));
    }
    if (!reply.blocks.empty())
        state.conversation.append(Message { Role::assistant, reply.blocks, reply.signature });
    return std::nullopt;
}

void AgentLoop::keepUnfinished(RunState& state, const Reply& reply, const std::string& note, const EventHandler& onEvent)
{
    std::vector<ContentBlock> texts;
    for (const auto& block : reply.blocks) {
        if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            if (onEvent)
                onEvent(AgentEvent::toolResult(use->id, ToolOutput::error(note)));
        } else {
            texts.push_back(block);
        }
    }
    if (!texts.empty())
        state.conversation.append(Message { Role::assistant, std::move(texts), std::nullopt });
}

ContextUsage AgentLoop::contextUsage(const RunState& state, const Reply& reply, const OfferedTools& offered)
{
    if (!m_systemPromptTokens)
        m_systemPromptTokens = static_cast<std::int64_t>(text::graphemeCount(m_systemPrompt)) / 4;
    std::int64_t conversation = state.conversation.estimatedTokens();
    ContextBreakdown breakdown { *m_systemPromptTokens, offeredWeight(offered) / 4, conversation, reply.cachedTokens };
    return ContextUsage { std::max(reply.reportedTokens, conversation), m_compactor->contextWindow,
        m_compactor->triggerTokens(), breakdown };
}

std::int64_t AgentLoop::offeredWeight(const OfferedTools& offered)
{
    auto weigh = [](const ToolSpec& spec) {
        std::int64_t weight = static_cast<std::int64_t>(text::graphemeCount(spec.name) + text::graphemeCount(spec.description));
        try {
            weight += static_cast<std::int64_t>(spec.inputSchema.serialized().size());
        } catch (const std::exception&) {
        }
        return weight;
    };
    std::int64_t total = 0;
    for (std::size_t i = 0; i < offered.specs.size(); ++i) {
        std::size_t source = offered.sources[i];
        if (source == searchSpec) {
            // Its description lists the pending tools, so it changes only when they do.
            if (offered.specs[i].description != m_lastSearchDescription) {
                m_lastSearchDescription = offered.specs[i].description;
                m_lastSearchWeight = weigh(offered.specs[i]);
            }
            total += m_lastSearchWeight;
            continue;
        }
        auto& cached = m_specWeights[source];
        if (!cached)
            cached = weigh(offered.specs[i]);
        total += *cached;
    }
    return total;
}

std::optional<AgentStopReason> AgentLoop::decide(RunState& state, const Reply& reply, const EventHandler& onEvent,
    const std::stop_token& token)
{
    int cutOff = reply.stop == ModelStopReason::maxTokens ? state.cutOffInARow + 1 : 0;
    state.nextCutOffInARow = cutOff;

    if (!reply.calls.empty()) {
        auto executions = executeTurn(reply.calls, state.prompt, onEvent, token);
        std::vector<ContentBlock> blocks;
        std::optional<AgentStopReason> stop;
        for (std::size_t i = 0; i < reply.calls.size(); ++i) {
            const Execution& execution = executions[i];
            state.credits += execution.credits;
            state.usage += execution.usage;
            blocks.push_back(ToolResultBlock { reply.calls[i].id, execution.output.text, execution.output.isError });
            if (!stop && execution.stop)
                stop = execution.stop;
        }
        if (cutOff >= 1 && cutOff <= maxContinuations)
            blocks.push_back(TextBlock { std::string(continuationText) });
        for (auto& notice : finishedBackgroundNotices())
            blocks.push_back(std::move(notice));
        state.conversation.append(Message { Role::user, std::move(blocks), std::nullopt });
        if (stop)
            return stop;
        if (m_onProgress)
            m_onProgress(state.conversation.messages(), token);
        return std::nullopt;
    }

    if (reply.stop == ModelStopReason::maxTokens && cutOff <= maxContinuations) {
        // After an empty reply the last message is the user's own: add to it
        // rather than send two user messages in a row.
        if (!state.conversation.empty() && state.conversation.back().role == Role::user)
            state.conversation.appendBlockToLast(TextBlock { std::string(continuationText) });
        else
            state.conversation.append(Message::user(std::string(continuationText)));
        return std::nullopt;
    }

    if (m_hooks && m_firesTurnHooks && state.stopHookContinuations < maxStopHookContinuations) {
        HookOutcome outcome = m_hooks->run(hookInput(HookEvent::stop), token);
        if (outcome.stopRequested)
            return AgentStopReason::stoppedByHook(outcome.stopReason);
        if (outcome.blocked) {
            state.conversation.append(Message::user(outcome.blockReason.value_or(std::string(stopHookDefault))));
            ++state.stopHookContinuations;
            return std::nullopt;
        }
    }
    return AgentStopReason::completed();
}

} // namespace zephra
