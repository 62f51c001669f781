#include "AgentTestDoubles.h"

#include "ZephraModelKit/Support/Text.h"

#include <gtest/gtest.h>

#include <thread>

namespace zephra {
namespace {

using namespace testing;

// Read-only runs that hold until the test releases them, counting how many
// run at once.
class Gate {
public:
    ToolOutput run(int n, std::stop_token token)
    {
        std::unique_lock lock(m_mutex);
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
        m_started.push_back(n);
        m_changed.notify_all();
        bool released = m_changed.wait(lock, token, [&] { return m_released.contains(n); });
        --m_running;
        m_changed.notify_all();
        return ToolOutput(released ? "out " + std::to_string(n) : "partial " + std::to_string(n), false);
    }
    void release(int n)
    {
        std::lock_guard lock(m_mutex);
        m_released.insert(n);
        m_changed.notify_all();
    }
    void waitForStarts(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started.size() >= count; });
    }
    int running()
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }
    int maxRunning()
    {
        std::lock_guard lock(m_mutex);
        return m_maxRunning;
    }
    std::vector<int> started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    ToolBody body()
    {
        return [this](const JSONValue& input, const ToolContext&, std::stop_token token) {
            return run(static_cast<int>(*input["n"]->intValue()), token);
        };
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    int m_running = 0;
    int m_maxRunning = 0;
    std::vector<int> m_started;
    std::set<int> m_released;
};

ModelEvent::ToolUse numbered(std::string name, int n)
{
    return call("c" + std::to_string(n), std::move(name), JSONValue::object({ { "n", n } }));
}

std::vector<std::string> resultIds(const EventLog& log)
{
    std::vector<std::string> ids;
    for (const auto& result : log.all<AgentEvent::ToolResult>())
        ids.push_back(result.id);
    return ids;
}

TEST(AgentLoopRound, AtMostEightReadOnlyRunsAtOnceAndResultsInCallOrder)
{
    Gate gate;
    LoopSetup setup;
    setup.tools = { tool("Look", true, gate.body()) };
    std::vector<ModelEvent::ToolUse> calls;
    for (int n = 0; n < 10; ++n)
        calls.push_back(numbered("Look", n));
    setup.provider->add(ScriptedResponse::toolCalls(calls));
    setup.provider->add(ScriptedResponse::text("done"));

    EventLog log;
    AgentResult result;
    std::thread runner([&] { result = AgentLoop(setup.configuration()).run("look", {}, log.handler()); });
    gate.waitForStarts(8);
    EXPECT_EQ(gate.running(), 8);
    gate.release(5); // not the oldest: the ninth starts all the same
    gate.waitForStarts(9);
    EXPECT_EQ(gate.started().back(), 8);
    for (int n = 9; n >= 0; --n)
        gate.release(n);
    runner.join();

    EXPECT_EQ(gate.maxRunning(), 8);
    EXPECT_EQ(resultIds(log), (std::vector<std::string> { "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9" }));
    const auto& results = result.messages.at(2).content;
    ASSERT_EQ(results.size(), 10u);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(std::get<ToolResultBlock>(results[n]).content, "out " + std::to_string(n));
}

TEST(AgentLoopRound, ACallThatIsNotReadOnlyRunsAlone)
{
    Gate gate;
    EventLog log;
    std::vector<std::string> observations;
    LoopSetup setup;
    setup.tools = { tool("Look", true, gate.body()), tool("Act", false, [&](const JSONValue&, const ToolContext&, std::stop_token) {
        observations.push_back("Act runs beside " + std::to_string(gate.running()));
        return ToolOutput("acted", false);
    }) };
    auto hooks = std::make_shared<ScriptedHooks>([&](const HookInput& input) {
        if (input.event == HookEvent::preToolUse)
            observations.push_back("prepare " + *input.toolName + " after " + std::to_string(resultIds(log).size()));
        return HookOutcome {};
    });
    setup.provider->add(ScriptedResponse::toolCalls({ numbered("Look", 0), numbered("Look", 1), numbered("Act", 2), numbered("Look", 3) }));
    setup.provider->add(ScriptedResponse::text("done"));
    auto configuration = setup.configuration();
    configuration.hooks = hooks;

    std::thread runner([&] { AgentLoop(std::move(configuration)).run("go", {}, log.handler()); });
    gate.waitForStarts(2);
    EXPECT_EQ(gate.running(), 2) << "the first two run at once";
    gate.release(0);
    gate.release(1);
    gate.waitForStarts(3);
    gate.release(3);
    runner.join();

    EXPECT_EQ(observations, (std::vector<std::string> { "prepare Look after 0", "prepare Look after 0",
                                "prepare Act after 2", "Act runs beside 0", "prepare Look after 3" }));
    EXPECT_EQ(resultIds(log), (std::vector<std::string> { "c0", "c1", "c2", "c3" }));
}

TEST(AgentLoopRound, UnknownToolDrainsEarlierRunsAndPassesNoPostHook)
{
    LoopSetup setup;
    setup.tools = { tool("Look", true) };
    auto hooks = std::make_shared<ScriptedHooks>();
    setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Look"), call("b", "Nope"), call("c", "Look") }));
    setup.provider->add(ScriptedResponse::text("done"));
    auto configuration = setup.configuration();
    configuration.hooks = hooks;
    EventLog log;
    AgentLoop(std::move(configuration)).run("go", {}, log.handler());

    auto results = log.all<AgentEvent::ToolResult>();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], (AgentEvent::ToolResult { "b", ToolOutput::error("Unknown tool: Nope") }));
    EXPECT_EQ(hooks->inputs(HookEvent::postToolUse).size(), 2u);
    EXPECT_EQ(hooks->inputs(HookEvent::preToolUse).size(), 2u);
}

TEST(AgentLoopRound, UserStopDuringAnApprovalLetsRunningCallsFinish)
{
    Gate gate;
    std::stop_source stop;
    LoopSetup setup;
    setup.tools = { tool("Look", true, gate.body()), tool("Peek", true) };
    setup.provider->add(ScriptedResponse::toolCalls({ numbered("Look", 0), call("c1", "Peek"), call("c2", "Peek") }));
    auto configuration = setup.configuration();
    configuration.permissions = permissiveEngine(PermissionMode::defaultMode,
        { PermissionRuleEntry { PermissionBehavior::allow, PermissionRule { "Look", std::nullopt } } });
    int approvals = 0;
    configuration.approver = [&](const ToolCall&, const PermissionDecision&, std::stop_token) {
        ++approvals;
        stop.request_stop();
        return false;
    };
    EventLog log;
    auto result = AgentLoop(std::move(configuration)).run("go", {}, log.handler(), stop.get_token());

    EXPECT_EQ(approvals, 1);
    EXPECT_EQ(result.stopReason, AgentStopReason::cancelled());
    auto results = log.all<AgentEvent::ToolResult>();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].output, ToolOutput("partial 0", false)) << "a started run is still collected";
    EXPECT_EQ(results[1].output, ToolOutput::error("Not run: the user stopped the session."));
    EXPECT_EQ(results[2].output, ToolOutput::error("Not run: the user stopped the session."));
    EXPECT_EQ(log.events.back(), AgentEvent::finished(AgentStopReason::cancelled()));
}

TEST(AgentLoopRound, AlreadyCancelledRoundPreparesNothing)
{
    std::stop_source stop;
    LoopSetup setup;
    auto hooks = std::make_shared<ScriptedHooks>();
    setup.tools = { tool("Act") };
    setup.provider->add({ { ModelEvent::toolUse("a", "Act", JSONValue::object({})),
        ModelEvent::toolUse("b", "Nope", JSONValue::object({})), ModelEvent::stop(ModelStopReason::toolUse) } });
    auto configuration = setup.configuration();
    configuration.hooks = hooks;
    configuration.compactor = ContextCompactor { 1000000, 0.8, 3 };
    EventLog log;
    auto handler = [&](const AgentEvent& event) {
        log.events.push_back(event);
        if (event.as<AgentEvent::ContextReport>())
            stop.request_stop(); // after the stream ended, before the round
    };
    auto result = AgentLoop(std::move(configuration)).run("go", {}, handler, stop.get_token());

    EXPECT_EQ(result.stopReason, AgentStopReason::cancelled());
    EXPECT_TRUE(hooks->inputs(HookEvent::preToolUse).empty());
    EXPECT_EQ(resultIds(log), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(result.messages.back().content,
        (std::vector<ContentBlock> { ToolResultBlock { "a", "Not run: the user stopped the session.", true },
            ToolResultBlock { "b", "Not run: the user stopped the session.", true } }));
}

TEST(AgentLoopRound, PostToolUseHooksShapeTheOutput)
{
    struct Case {
        const char* name;
        HookOutcome outcome;
        bool toolFails;
        std::string expectedText;
    };
    const Case cases[] = {
        { "block without reason", HookOutcome { .blocked = true }, false, "tool text\n\nHook feedback: blocked" },
        { "context and reason", HookOutcome { .blocked = true, .blockReason = "why", .additionalContext = { "one", "two" } },
            false, "tool text\n\none\n\ntwo\n\nHook feedback: why" },
        { "failure", HookOutcome {}, true, "tool text" },
    };
    for (const auto& c : cases) {
        LoopSetup setup;
        bool fails = c.toolFails;
        setup.tools = { tool("Act", false, [fails](const JSONValue&, const ToolContext&, std::stop_token) {
            return ToolOutput("tool text", fails);
        }) };
        auto hooks = std::make_shared<ScriptedHooks>([&](const HookInput& input) {
            return input.event == HookEvent::preToolUse ? HookOutcome {} : c.outcome;
        });
        setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Act", JSONValue::object({ { "k", "v" } })) }));
        setup.provider->add(ScriptedResponse::text("done"));
        auto configuration = setup.configuration();
        configuration.hooks = hooks;
        EventLog log;
        AgentLoop(std::move(configuration)).run("go", {}, log.handler());

        auto results = log.all<AgentEvent::ToolResult>();
        ASSERT_EQ(results.size(), 1u) << c.name;
        EXPECT_EQ(results[0].output, ToolOutput(c.expectedText, c.toolFails)) << c.name;
        auto post = hooks->inputs(c.toolFails ? HookEvent::postToolUseFailure : HookEvent::postToolUse);
        ASSERT_EQ(post.size(), 1u) << c.name;
        EXPECT_EQ(post[0].toolInput, JSONValue::object({ { "k", "v" } }));
        EXPECT_EQ(post[0].toolResponse, JSONValue::object({ { "output", "tool text" }, { "is_error", c.toolFails } }));
    }
}

TEST(AgentLoopRound, ToolUsageAndCreditsJoinTheRunTotals)
{
    LoopSetup setup;
    setup.tools = { tool("Agent", false, [](const JSONValue&, const ToolContext&, std::stop_token) {
        ToolOutput output("sub-agent done", false);
        output.usage = { 100, 20, 0, 0 };
        output.creditsCharged = 5;
        return output;
    }) };
    setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Agent") }));
    setup.provider->add(ScriptedResponse::text("done"));
    auto result = AgentLoop(setup.configuration()).run("go", {});
    EXPECT_EQ(result.usage, (TokenUsage { 100, 20, 0, 0 }));
    EXPECT_EQ(result.creditsCharged, 5);
}

TEST(AgentLoopRound, AThrowingToolBecomesAnErrorResultNamingIt)
{
    LoopSetup setup;
    setup.tools = { tool("Write", false, [](const JSONValue&, const ToolContext&, std::stop_token) -> ToolOutput {
        throw std::runtime_error(std::string(130000, 'e'));
    }) };
    setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Write") }));
    setup.provider->add(ScriptedResponse::text("done"));
    EventLog log;
    AgentLoop(setup.configuration()).run("go", {}, log.handler());
    auto results = log.all<AgentEvent::ToolResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].output, ToolOutput::error("Write failed: " + std::string(130000, 'e'))) << "failure texts are not cut";
}

TEST(AgentLoopOutput, CapsAtTheCharacterLimit)
{
    const std::string notice
        = "\n\n[Output truncated at 120000 characters. Narrow the request (a smaller path, a stricter pattern, a limit) to see the rest.]";
    EXPECT_EQ(AgentLoop::capped(ToolOutput(std::string(120000, 'a'), false)).text.size(), 120000u);
    EXPECT_EQ(AgentLoop::capped(ToolOutput(std::string(120001, 'a'), false)).text, std::string(120000, 'a') + notice);

    std::string wide;
    for (int i = 0; i < 120000; ++i)
        wide += "é";
    EXPECT_EQ(AgentLoop::capped(ToolOutput(wide, false)).text, wide) << "the limit counts characters";

    std::string clusters;
    for (int i = 0; i < 120001; ++i)
        clusters += "e\u0301";
    auto cut = AgentLoop::capped(ToolOutput::error(clusters));
    EXPECT_TRUE(cut.isError);
    EXPECT_EQ(cut.text.substr(0, cut.text.size() - notice.size()), clusters.substr(0, 120000 * 3));
    EXPECT_TRUE(cut.text.ends_with(notice));
}

TEST(AgentLoopOutput, PrimaryFieldIsTheFirstStringAmongTheKnownKeys)
{
    struct Case {
        JSONValue input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { JSONValue::object({ { "command", 3 }, { "file_path", "/f" } }), "/f" },
        { JSONValue::object({ { "url", "u" }, { "path", " p " } }), " p " },
        { JSONValue::object({ { "other", "x" } }), std::nullopt },
        { JSONValue("command"), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentLoop::primaryField(c.input), c.expected) << c.input.serialized();
}

} // namespace
} // namespace zephra
