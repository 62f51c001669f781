#include "AgentTestDoubles.h"

#include "ZephraCodeKit/Agent/WorkingConversation.h"
#include "ZephraModelKit/ProviderError.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using namespace testing;

constexpr std::string_view continuation
    = "Your previous response hit the output token limit and was cut off; a tool call that was still being written "
      "was dropped. Continue from where you stopped. Split large writes into several smaller Write or Edit calls.";

struct TurnCycle : ::testing::Test {
    LoopSetup setup;
    EventLog log;
    std::shared_ptr<ScriptedHooks> hooks;

    AgentLoop::Configuration configuration()
    {
        auto configuration = setup.configuration();
        configuration.hooks = hooks;
        configuration.firesTurnHooks = true;
        return configuration;
    }
    AgentResult run(AgentLoop::Configuration configuration, std::vector<Message> history = {}, std::stop_token token = {})
    {
        return AgentLoop(std::move(configuration)).run("do the thing", std::move(history), log.handler(), token);
    }
    AgentResult run() { return run(configuration()); }

    void expectFinishedOnceLast(const AgentStopReason& reason)
    {
        ASSERT_FALSE(log.events.empty());
        EXPECT_EQ(log.events.back(), AgentEvent::finished(reason));
        EXPECT_EQ(log.count([](const AgentEvent& e) { return e.as<AgentEvent::Finished>() != nullptr; }), 1u);
    }
};

TEST_F(TurnCycle, CompletesAfterAReplyWithoutToolsStreamingItsPieces)
{
    setup.provider->add({ { ModelEvent::thinking("hmm"), ModelEvent::text("Hel"), ModelEvent::text("lo"),
        ModelEvent::usage({ 10, 5, 2, 1 }), ModelEvent::cost(3), ModelEvent::historySignature("s1"),
        ModelEvent::historySignature("s2"), ModelEvent::stop(ModelStopReason::endTurn) } });
    auto result = run();
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0], Message::user("do the thing"));
    EXPECT_EQ(result.messages[1], (Message { Role::assistant, { TextBlock { "Hello" } }, "s2" }));
    EXPECT_EQ(result.usage, (TokenUsage { 10, 5, 2, 1 }));
    EXPECT_EQ(result.creditsCharged, 3);
    EXPECT_EQ(log.events.at(0), AgentEvent::thinking("hmm"));
    EXPECT_EQ(log.events.at(1), AgentEvent::text("Hel"));
    EXPECT_EQ(log.events.at(2), AgentEvent::text("lo"));
    expectFinishedOnceLast(AgentStopReason::completed());

    auto request = setup.provider->requests().at(0);
    EXPECT_EQ(request.system, "You are a test.");
    EXPECT_EQ(request.messages.size(), 1u);
}

TEST_F(TurnCycle, ZeroTurnsMakesNoRequest)
{
    auto c = configuration();
    c.maxTurns = 0;
    auto result = run(std::move(c), { Message::user("before") });
    EXPECT_EQ(setup.provider->requestCount(), 0u);
    EXPECT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(log.events, (std::vector<AgentEvent> { AgentEvent::finished(AgentStopReason::maxTurns()) }));
}

TEST_F(TurnCycle, TurnLimitEndsAfterTheToolRound)
{
    setup.tools = { tool("Act") };
    setup.provider->add(ScriptedResponse::toolCalls({ call("c1", "Act") }));
    // Told once the prompt is in, before the model is asked, and after the round.
    std::vector<std::size_t> progress;
    auto c = configuration();
    c.maxTurns = 1;
    c.onProgress = [&](const std::vector<Message>& messages, std::stop_token) { progress.push_back(messages.size()); };
    auto result = run(std::move(c));
    EXPECT_EQ(result.stopReason, AgentStopReason::maxTurns());
    EXPECT_EQ(setup.provider->requestCount(), 1u);
    EXPECT_EQ(progress, (std::vector<std::size_t> { 1, 3 }));
    ASSERT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(result.messages[2].content.at(0), ContentBlock(ToolResultBlock { "c1", "ran Act", false }));
    expectFinishedOnceLast(AgentStopReason::maxTurns());
}

TEST_F(TurnCycle, ToolResultsGoBackInTheNextRequest)
{
    setup.tools = { tool("Act") };
    setup.provider->add({ { ModelEvent::text("Let me"), ModelEvent::toolUse("c1", "Act", JSONValue::object({ { "x", 1 } })),
        ModelEvent::text("then"), ModelEvent::stop(ModelStopReason::toolUse) } });
    setup.provider->add(ScriptedResponse::text("done"));
    auto result = run();
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    auto second = setup.provider->requests().at(1);
    ASSERT_EQ(second.messages.size(), 3u);
    EXPECT_EQ(second.messages[1].content,
        (std::vector<ContentBlock> { TextBlock { "Let me" }, ToolUseBlock { "c1", "Act", JSONValue::object({ { "x", 1 } }) },
            TextBlock { "then" } }));
    EXPECT_EQ(second.messages[2], (Message { Role::user, { ToolResultBlock { "c1", "ran Act", false } }, std::nullopt }));
    EXPECT_EQ(result.messages.size(), 4u);
}

TEST_F(TurnCycle, AtMostThreeContinuationsAfterCutOffReplies)
{
    for (int i = 0; i < 4; ++i)
        setup.provider->add(ScriptedResponse::text("part", ModelStopReason::maxTokens));
    auto result = run();
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    EXPECT_EQ(setup.provider->requestCount(), 4u);
    int continuations = 0;
    for (const auto& message : result.messages)
        continuations += message.text() == continuation ? 1 : 0;
    EXPECT_EQ(continuations, 3);
    EXPECT_EQ(result.messages.back().role, Role::assistant);
}

TEST_F(TurnCycle, ContinuationAfterAnEmptyReplyJoinsTheLastUserMessage)
{
    setup.provider->add({ { ModelEvent::thinking("only thinking"), ModelEvent::stop(ModelStopReason::maxTokens) } });
    setup.provider->add(ScriptedResponse::text("ok"));
    auto result = run();
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].content,
        (std::vector<ContentBlock> { TextBlock { "do the thing" }, TextBlock { std::string(continuation) } }));
}

TEST_F(TurnCycle, ContinuationFollowsToolResultsOfACutOffReply)
{
    setup.tools = { tool("Act") };
    setup.provider->add(ScriptedResponse::toolCalls({ call("c1", "Act") }, ModelStopReason::maxTokens));
    setup.provider->add(ScriptedResponse::text("ok"));
    auto result = run();
    EXPECT_EQ(result.messages[2].content,
        (std::vector<ContentBlock> { ToolResultBlock { "c1", "ran Act", false }, TextBlock { std::string(continuation) } }));
}

TEST_F(TurnCycle, PromptHookOutcomes)
{
    struct Case {
        HookOutcome outcome;
        AgentStopReason expected;
    };
    std::vector<Case> cases;
    cases.push_back({ HookOutcome { .blocked = true }, AgentStopReason::blockedByHook("blocked by hook") });
    cases.push_back({ HookOutcome { .blocked = true, .blockReason = "no", .stopRequested = true },
        AgentStopReason::blockedByHook("no") });
    cases.push_back({ HookOutcome { .stopRequested = true }, AgentStopReason::stoppedByHook(std::nullopt) });
    cases.push_back({ HookOutcome { .stopRequested = true, .stopReason = "why" }, AgentStopReason::stoppedByHook("why") });
    for (const auto& c : cases) {
        log.events.clear();
        hooks = std::make_shared<ScriptedHooks>([&](const HookInput&) { return c.outcome; });
        std::vector<Message> history { Message::user("old") };
        auto result = run(configuration(), history);
        EXPECT_EQ(result.stopReason, c.expected);
        EXPECT_EQ(result.messages, history);
        EXPECT_EQ(result.creditsCharged, 0);
        EXPECT_EQ(log.events, (std::vector<AgentEvent> { AgentEvent::finished(c.expected) }));
    }
    EXPECT_EQ(setup.provider->requestCount(), 0u);
}

TEST_F(TurnCycle, PromptHookContextFollowsThePrompt)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        HookOutcome outcome;
        if (input.event == HookEvent::userPromptSubmit)
            outcome.additionalContext = { "one", "two" };
        return outcome;
    });
    setup.provider->add(ScriptedResponse::text("ok"));
    auto result = run();
    EXPECT_EQ(result.messages[0].content,
        (std::vector<ContentBlock> { TextBlock { "do the thing" }, TextBlock { "one" }, TextBlock { "two" } }));
    auto prompt = hooks->inputs(HookEvent::userPromptSubmit).at(0);
    EXPECT_EQ(prompt.prompt, "do the thing");
    EXPECT_EQ(prompt.cwd, "/tmp/zephra-agent-project");
    EXPECT_FALSE(prompt.toolName);
}

TEST_F(TurnCycle, StopHookSendsTheModelBackAtMostThreeTimes)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        HookOutcome outcome;
        outcome.blocked = input.event == HookEvent::stop;
        return outcome;
    });
    setup.provider->setResponder([](const ModelRequest&) { return ScriptedResponse::text("finished"); });
    auto result = run();
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    EXPECT_EQ(hooks->inputs(HookEvent::stop).size(), 3u);
    EXPECT_EQ(setup.provider->requestCount(), 4u);
    int nudges = 0;
    for (const auto& message : result.messages)
        nudges += message.text() == "A Stop hook asked you to continue." ? 1 : 0;
    EXPECT_EQ(nudges, 3);
}

TEST_F(TurnCycle, StopHookStopGoesBeforeItsBlock)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        HookOutcome outcome;
        if (input.event == HookEvent::stop) {
            outcome.blocked = true;
            outcome.stopRequested = true;
            outcome.stopReason = "enough";
        }
        return outcome;
    });
    setup.provider->add(ScriptedResponse::text("ok"));
    EXPECT_EQ(run().stopReason, AgentStopReason::stoppedByHook("enough"));
    expectFinishedOnceLast(AgentStopReason::stoppedByHook("enough"));
}

TEST_F(TurnCycle, FailedReplyKeepsItsTextAndReportsItsCallsAsNotRun)
{
    setup.tools = { tool("Act") };
    setup.provider->add({ { ModelEvent::text("partial "), ModelEvent::toolUse("c1", "Act", JSONValue::object({})),
                            ModelEvent::text("more"), ModelEvent::toolUse("c2", "Act", JSONValue::object({})) },
        std::make_exception_ptr(ProviderError::network("reset")), false });
    auto result = run();
    auto expected = AgentStopReason::failed(ProviderError::network("reset").userMessage());
    EXPECT_EQ(result.stopReason, expected);
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[1],
        (Message { Role::assistant, { TextBlock { "partial " }, TextBlock { "more" } }, std::nullopt }));
    auto results = log.all<AgentEvent::ToolResult>();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (AgentEvent::ToolResult { "c1", ToolOutput::error("Not run: the model response failed.") }));
    EXPECT_EQ(results[1].id, "c2");
    expectFinishedOnceLast(expected);
}

TEST_F(TurnCycle, ReasoningOnlyReplyAddsNoMessage)
{
    setup.provider->add({ { ModelEvent::thinking("hmm"), ModelEvent::stop(ModelStopReason::endTurn) } });
    auto result = run();
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    EXPECT_EQ(result.messages.size(), 1u);
}

TEST_F(TurnCycle, LoopsWithoutTurnHooksStillRunToolHooks)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput&) { return HookOutcome { .blocked = true }; });
    setup.tools = { tool("Act") };
    setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Act") }));
    setup.provider->add(ScriptedResponse::text("done"));
    auto c = configuration();
    c.firesTurnHooks = false;
    auto result = run(std::move(c));
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    EXPECT_TRUE(hooks->inputs(HookEvent::userPromptSubmit).empty());
    EXPECT_TRUE(hooks->inputs(HookEvent::stop).empty());
    EXPECT_EQ(log.all<AgentEvent::ToolResult>().at(0).output, ToolOutput::error("Blocked by hook: no reason given"));
}

TEST_F(TurnCycle, OtherFailuresReportTheirDescription)
{
    setup.provider->add({ {}, std::make_exception_ptr(std::runtime_error("disk on fire")), false });
    EXPECT_EQ(run().stopReason, AgentStopReason::failed("disk on fire"));
}

TEST_F(TurnCycle, CancelledReplyKeepsItsTextAndReportsItsCallsAsNotRun)
{
    setup.tools = { tool("Act") };
    std::stop_source stop;
    setup.provider->add({ { ModelEvent::text("thinking aloud"), ModelEvent::toolUse("c1", "Act", JSONValue::object({})),
                            ModelEvent::toolUse("c2", "Act", JSONValue::object({})) },
        nullptr, true });
    auto handler = [&](const AgentEvent& event) {
        log.events.push_back(event);
        if (auto* use = event.as<AgentEvent::ToolUse>(); use && use->id == "c2")
            stop.request_stop();
    };
    auto result = AgentLoop(configuration()).run("go", {}, handler, stop.get_token());
    EXPECT_EQ(result.stopReason, AgentStopReason::cancelled());
    EXPECT_EQ(result.messages.back(), (Message { Role::assistant, { TextBlock { "thinking aloud" } }, std::nullopt }));
    auto results = log.all<AgentEvent::ToolResult>();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results)
        EXPECT_EQ(r.output, ToolOutput::error("Not run: the user stopped the session."));
    expectFinishedOnceLast(AgentStopReason::cancelled());
}

TEST_F(TurnCycle, CancelledBeforeTheFirstRequest)
{
    std::stop_source stop;
    stop.request_stop();
    auto result = run(configuration(), {}, stop.get_token());
    EXPECT_EQ(result.stopReason, AgentStopReason::cancelled());
    EXPECT_EQ(setup.provider->requestCount(), 0u);
    EXPECT_EQ(result.messages.size(), 1u);
}

TEST_F(TurnCycle, EarliestToolStopEndsTheRun)
{
    setup.tools = { tool("Act") };
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        HookOutcome outcome;
        if (input.event == HookEvent::postToolUse) {
            outcome.stopRequested = true;
            outcome.stopReason = input.toolInput->find("n")->stringValue();
        }
        return outcome;
    });
    setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Act", JSONValue::object({ { "n", "first" } })),
        call("b", "Act", JSONValue::object({ { "n", "second" } })) }));
    int progress = 0;
    auto c = configuration();
    c.onProgress = [&](const std::vector<Message>&, std::stop_token) { ++progress; };
    auto result = run(std::move(c));
    EXPECT_EQ(result.stopReason, AgentStopReason::stoppedByHook("first"));
    EXPECT_EQ(progress, 1); // the prompt only
    EXPECT_EQ(result.messages.back().content.size(), 2u);
}

struct Compaction : TurnCycle {
    AgentLoop::Configuration compacting()
    {
        auto c = configuration();
        c.compactor = ContextCompactor { 100, 0.8, 1 }; // trigger 80
        return c;
    }
    std::vector<Message> longHistory()
    {
        return { Message::user(std::string(400, 'a')), Message { Role::assistant, { TextBlock { "r" } }, std::nullopt } };
    }
};

TEST_F(Compaction, ReplacesTheConversationAtTheThreshold)
{
    setup.provider->add({ { ModelEvent::text("summary"), ModelEvent::usage({ 4, 1, 0, 0 }), ModelEvent::cost(2),
        ModelEvent::stop(ModelStopReason::endTurn) } });
    setup.provider->add({ { ModelEvent::text("answer"), ModelEvent::usage({ 30, 5, 7, 0 }),
        ModelEvent::stop(ModelStopReason::endTurn) } });
    auto result = run(compacting(), longHistory());
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    EXPECT_EQ(log.events.at(0), AgentEvent::compacted(3, 1));
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_TRUE(result.messages[0].text().starts_with(ContextCompactor::continuationHeader));
    EXPECT_EQ(result.usage, (TokenUsage { 34, 6, 7, 0 }));
    EXPECT_EQ(result.creditsCharged, 2);

    auto reports = log.all<AgentEvent::ContextReport>();
    ASSERT_EQ(reports.size(), 1u);
    const auto& usage = reports[0].usage;
    EXPECT_EQ(usage.window, 100);
    EXPECT_EQ(usage.compactAt, 80);
    EXPECT_EQ(usage.tokens, 42);
    ASSERT_TRUE(usage.breakdown);
    EXPECT_EQ(usage.breakdown->cached, 7);
    EXPECT_EQ(usage.breakdown->system, 15 / 4);
    EXPECT_EQ(usage.breakdown->conversation, ContextCompactor::estimatedTokens(result.messages));
}

TEST_F(Compaction, AFailureIsReportedOnceAndCompactionStaysOff)
{
    setup.tools = { tool("Act") };
    setup.provider->add({ {}, std::make_exception_ptr(ProviderError::network("down")), false });
    setup.provider->add(ScriptedResponse::toolCalls({ call("c1", "Act") }));
    setup.provider->add(ScriptedResponse::text("done"));
    auto result = run(compacting(), longHistory());
    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    auto failures = log.all<AgentEvent::CompactionFailed>();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].description, ProviderError::network("down").what());
    EXPECT_EQ(log.events.at(0), AgentEvent::compactionFailed(ProviderError::network("down").what()));
    EXPECT_EQ(setup.provider->requestCount(), 3u) << "one failed summary, then two uncompacted requests";
    EXPECT_EQ(setup.provider->requests().at(1).messages.size(), 3u);
}

TEST_F(Compaction, CancellationDuringCompactionEndsTheRun)
{
    std::stop_source stop;
    setup.provider->setResponder([&](const ModelRequest&) {
        stop.request_stop();
        return ScriptedResponse { {}, nullptr, true };
    });
    auto history = longHistory();
    auto result = run(compacting(), history, stop.get_token());
    EXPECT_EQ(result.stopReason, AgentStopReason::cancelled());
    EXPECT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(log.all<AgentEvent::CompactionFailed>().size(), 0u);
}

// A lent history is changed in place: after the run, and after a host
// handler that throws, it holds the whole conversation so far; the result
// shares it.
TEST_F(TurnCycle, ALentHistoryHoldsTheWholeConversationAfterwards)
{
    const std::vector<Message> before { Message::user("earlier"),
        Message { Role::assistant, { TextBlock { "reply" } }, std::nullopt } };
    const std::vector<Message> after { before[0], before[1], Message::user("do the thing"),
        Message { Role::assistant, { TextBlock { "Done." } }, std::nullopt } };
    for (bool throws : { false, true }) {
        SCOPED_TRACE(throws ? "the handler throws at the end" : "the run completes");
        LoopSetup loopSetup;
        loopSetup.provider->add(ScriptedResponse::text("Done."));
        WorkingConversation history(before);
        AgentLoop loop(loopSetup.configuration());
        auto handler = [throws](const AgentEvent& event) {
            if (throws && event.as<AgentEvent::Finished>())
                throw std::runtime_error("host failed");
        };
        if (throws) {
            EXPECT_THROW(loop.runWith("do the thing", history, handler), std::runtime_error);
        } else {
            auto result = loop.runWith("do the thing", history, handler);
            EXPECT_EQ(&result.messages.vector(), &history.messages());
        }
        EXPECT_EQ(history.messages(), after);
        EXPECT_EQ(history.estimatedTokens(), ContextCompactor::estimatedTokens(after));
    }
}

} // namespace
} // namespace zephra
