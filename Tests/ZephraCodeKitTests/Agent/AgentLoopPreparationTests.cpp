#include "AgentTestDoubles.h"

#include "ZephraCodeKit/Permissions/AutoClassifier.h"
#include "ZephraCodeKit/Permissions/SessionAllowRules.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using namespace testing;

PermissionRuleEntry rule(PermissionBehavior behavior, std::string tool)
{
    return { behavior, PermissionRule { std::move(tool), std::nullopt } };
}

// One tool call through a whole run; what the model reads back is the result.
struct Preparation : ::testing::Test {
    LoopSetup setup;
    std::shared_ptr<ScriptedHooks> hooks;
    std::shared_ptr<ToolFilter> filter = std::make_shared<ToolFilter>();
    std::shared_ptr<DeferredTools> deferred = std::make_shared<DeferredTools>();
    std::shared_ptr<ScriptedProvider> classifierModel = std::make_shared<ScriptedProvider>();
    std::shared_ptr<AutoClassifier> classifier;
    PermissionMode mode = PermissionMode::defaultMode;
    std::vector<PermissionRuleEntry> rules;
    std::shared_ptr<SandboxPolicy> sandbox;
    std::shared_ptr<WorkspaceState> workspace;
    std::vector<std::pair<ToolCall, PermissionDecision>> approvals;
    bool approves = true;
    std::vector<JSONValue> ranWith;
    AgentResult result;

    void SetUp() override
    {
        for (const char* name : { "Act", "Bash", "bash", "RunInTerminal", "mcp__srv__tool" }) {
            setup.tools.push_back(tool(name, false, [this, name](const JSONValue& input, const ToolContext&, std::stop_token) {
                ranWith.push_back(input);
                return ToolOutput(std::string("ran ") + name, false);
            }));
        }
    }

    ToolOutput callTool(std::string name, JSONValue input = JSONValue::object({}))
    {
        setup.provider->add(ScriptedResponse::toolCalls({ call("id", std::move(name), std::move(input)) }));
        setup.provider->add(ScriptedResponse::text("done"));
        auto configuration = setup.configuration();
        configuration.permissions = permissiveEngine(mode, rules);
        configuration.hooks = hooks;
        configuration.toolFilter = filter;
        configuration.deferredTools = deferred;
        configuration.autoClassifier = classifier;
        configuration.context.sandbox = sandbox;
        configuration.context.workspace = workspace;
        configuration.approver = [this](const ToolCall& call, const PermissionDecision& decision, std::stop_token) {
            approvals.emplace_back(call, decision);
            return approves;
        };
        EventLog log;
        result = AgentLoop(std::move(configuration)).run("please", {}, log.handler());
        auto results = log.all<AgentEvent::ToolResult>();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? ToolOutput() : results[0].output;
    }

    void useClassifier(std::string answer, std::int64_t credits)
    {
        classifier = std::make_shared<AutoClassifier>(classifierModel, 30);
        classifierModel->add({ { ModelEvent::text(std::move(answer)), ModelEvent::cost(credits),
            ModelEvent::stop(ModelStopReason::endTurn) } });
    }
};

TEST_F(Preparation, UnknownToolsAreRefusedAndNotLoaded)
{
    EXPECT_EQ(callTool("mcp__gone__x"), ToolOutput::error("Unknown tool: mcp__gone__x"));
    EXPECT_TRUE(deferred->loadedOrder().empty());
}

TEST_F(Preparation, TurnedOffToolsAreRefusedAndNotLoaded)
{
    filter->setDisabled(std::vector<std::string> { "mcp__srv__tool" });
    EXPECT_EQ(callTool("mcp__srv__tool"),
        ToolOutput::error("The tool mcp__srv__tool is turned off for this session by the user. Do not call it again; "
                          "tell the user if you need it."));
    EXPECT_TRUE(deferred->loadedOrder().empty());
}

TEST_F(Preparation, McpToolsAreLoadedEvenWhenAHookBlocksThem)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        return HookOutcome { .blocked = input.event == HookEvent::preToolUse };
    });
    EXPECT_EQ(callTool("mcp__srv__tool"), ToolOutput::error("Blocked by hook: no reason given"));
    EXPECT_EQ(deferred->loadedOrder(), (std::vector<std::string> { "mcp__srv__tool" }));
    EXPECT_TRUE(ranWith.empty());
}

TEST_F(Preparation, HookStopWithoutReason)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        return HookOutcome { .stopRequested = input.event == HookEvent::preToolUse };
    });
    EXPECT_EQ(callTool("Act"), ToolOutput::error("Stopped by hook: no reason given"));
    EXPECT_EQ(result.stopReason, AgentStopReason::stoppedByHook(std::nullopt));
}

TEST_F(Preparation, OnlyABashCallWithTheBooleanFlagLeavesAnActiveSandbox)
{
    struct Case {
        const char* name;
        JSONValue flag;
        bool hasSandbox;
        bool unsandboxed;
    };
    const Case cases[] = {
        { "Bash", true, true, true },
        { "Bash", "true", true, false },
        { "Bash", true, false, false },
        { "bash", true, true, false },
    };
    rules = { rule(PermissionBehavior::allow, "Bash"), rule(PermissionBehavior::allow, "bash") };
    for (const auto& c : cases) {
        approvals.clear();
        sandbox = c.hasSandbox ? std::make_shared<SandboxPolicy>() : nullptr;
        auto output = callTool(c.name, JSONValue::object({ { "command", "ls" }, { "dangerouslyDisableSandbox", c.flag } }));
        EXPECT_FALSE(output.isError) << c.name << " " << c.flag.serialized();
        ASSERT_EQ(approvals.size(), c.unsandboxed ? 1u : 0u) << c.name << " " << c.flag.serialized();
        if (c.unsandboxed) {
            EXPECT_EQ(approvals[0].first, (ToolCall { "Bash", "ls", true }));
            EXPECT_EQ(approvals[0].second.reason, "This command asks to run outside the sandbox.");
            EXPECT_FALSE(approvals[0].second.classifiable);
        }
    }
}

TEST_F(Preparation, UnsandboxedCallsSkipTheClassifierAndRunInBypassMode)
{
    sandbox = std::make_shared<SandboxPolicy>();
    rules = { rule(PermissionBehavior::allow, "Bash") };
    auto input = JSONValue::object({ { "command", "ls" }, { "dangerouslyDisableSandbox", true } });

    mode = PermissionMode::autoMode;
    useClassifier("LIBERAR: ok", 1);
    callTool("Bash", input);
    EXPECT_EQ(classifierModel->requestCount(), 0u);
    EXPECT_EQ(approvals.size(), 1u);

    approvals.clear();
    mode = PermissionMode::bypassPermissions;
    EXPECT_EQ(callTool("Bash", input), ToolOutput("ran Bash", false));
    EXPECT_TRUE(approvals.empty());
}

TEST_F(Preparation, HookPermissionDecisions)
{
    struct Case {
        const char* name;
        PermissionMode mode;
        std::vector<PermissionRuleEntry> rules;
        HookOutcome hook;
        std::size_t approvals;
        std::string expected;
        std::string approvalReason;
    };
    const Case cases[] = {
        { "hook allow skips the user", PermissionMode::defaultMode, {},
            HookOutcome { .permissionDecision = PermissionBehavior::allow }, 0, "ran Act", "" },
        { "hook ask is put to the user even when the engine allows", PermissionMode::defaultMode,
            { rule(PermissionBehavior::allow, "Act") }, HookOutcome { .permissionDecision = PermissionBehavior::ask }, 1,
            "ran Act", "hook: confirmation requested" },
        { "hook ask is ignored in bypass mode", PermissionMode::bypassPermissions, {},
            HookOutcome { .permissionDecision = PermissionBehavior::ask, .permissionReason = "check" }, 0, "ran Act", "" },
        { "hook deny", PermissionMode::bypassPermissions, {},
            HookOutcome { .permissionDecision = PermissionBehavior::deny }, 0, "Permission denied: hook: denied", "" },
    };
    for (const auto& c : cases) {
        approvals.clear();
        mode = c.mode;
        rules = c.rules;
        hooks = std::make_shared<ScriptedHooks>([&](const HookInput& input) {
            return input.event == HookEvent::preToolUse ? c.hook : HookOutcome {};
        });
        auto output = callTool("Act");
        EXPECT_EQ(output.text, c.expected) << c.name;
        ASSERT_EQ(approvals.size(), c.approvals) << c.name;
        if (c.approvals > 0) {
            EXPECT_EQ(approvals[0].second.reason, c.approvalReason) << c.name;
        }
    }
}

TEST_F(Preparation, AHookNeverLiftsAnEngineDenial)
{
    rules = { rule(PermissionBehavior::deny, "Act") };
    hooks = std::make_shared<ScriptedHooks>([](const HookInput&) {
        return HookOutcome { .permissionDecision = PermissionBehavior::deny, .permissionReason = "hook says no" };
    });
    auto output = callTool("Act");
    EXPECT_TRUE(output.isError);
    EXPECT_TRUE(output.text.starts_with("Permission denied: "));
    EXPECT_EQ(output.text.find("hook"), std::string::npos);
}

TEST_F(Preparation, AHookAllowDoesNotClearAnUnsandboxedCall)
{
    sandbox = std::make_shared<SandboxPolicy>();
    rules = { rule(PermissionBehavior::allow, "Bash") };
    hooks = std::make_shared<ScriptedHooks>([](const HookInput&) {
        return HookOutcome { .permissionDecision = PermissionBehavior::allow };
    });
    approves = false;
    auto output = callTool("Bash", JSONValue::object({ { "command", "ls" }, { "dangerouslyDisableSandbox", true } }));
    EXPECT_EQ(output, ToolOutput::error("Permission denied by the user for Bash"));
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].second.reason, "This command asks to run outside the sandbox.");
}

TEST_F(Preparation, TheHooksUpdatedInputIsWhatEveryLaterStepSees)
{
    hooks = std::make_shared<ScriptedHooks>([](const HookInput& input) {
        HookOutcome outcome;
        if (input.event == HookEvent::preToolUse)
            outcome.updatedInput = JSONValue::object({ { "file_path", "/changed" } });
        return outcome;
    });
    callTool("Act", JSONValue::object({ { "file_path", "/original" } }));
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].first.primary, "/changed");
    EXPECT_EQ(ranWith, (std::vector<JSONValue> { JSONValue::object({ { "file_path", "/changed" } }) }));
    auto post = hooks->inputs(HookEvent::postToolUse);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].toolInput, JSONValue::object({ { "file_path", "/changed" } }));
}

TEST_F(Preparation, ClassifierVerdictsInAutoMode)
{
    struct Case {
        const char* answer;
        bool approves;
        std::string expected;
        std::size_t approvals;
    };
    const Case cases[] = {
        { "LIBERAR: fine", true, "ran Act", 0 },
        { "BLOQUEAR: risky", true, "Permission denied by auto mode: risky", 0 },
        { "maybe", false, "Permission denied by the user for Act", 1 },
    };
    mode = PermissionMode::autoMode;
    for (const auto& c : cases) {
        approvals.clear();
        approves = c.approves;
        useClassifier(c.answer, 4);
        auto output = callTool("Act", JSONValue::object({ { "b", 1 }, { "a", 2 } }));
        EXPECT_EQ(output.text, c.expected) << c.answer;
        EXPECT_EQ(approvals.size(), c.approvals) << c.answer;
        EXPECT_EQ(result.creditsCharged, 4) << "the classifier's credits go with the call";
    }
    auto request = classifierModel->requests().back();
    EXPECT_NE(request.messages.at(0).text().find("{\"a\":2,\"b\":1}"), std::string::npos)
        << "without a main argument the classifier sees the input as sorted JSON";
    EXPECT_NE(request.messages.at(0).text().find("please"), std::string::npos);
}

TEST_F(Preparation, RunInTerminalIsNeverHandedToTheClassifier)
{
    mode = PermissionMode::autoMode;
    useClassifier("LIBERAR: fine", 4);
    approves = false;
    auto output = callTool("RunInTerminal", JSONValue::object({ { "command", "rm -rf build" } }));
    EXPECT_EQ(output, ToolOutput::error("Permission denied by the user for RunInTerminal"));
    EXPECT_EQ(classifierModel->requestCount(), 0u);
    EXPECT_EQ(approvals.size(), 1u);
}

TEST_F(Preparation, SessionRulesAndTheWorktreeApply)
{
    auto root = std::filesystem::temp_directory_path() / "zephra-agent-prep-worktree";
    std::filesystem::create_directories(root);
    workspace = std::make_shared<WorkspaceState>();
    workspace->enter({ "w", "worktree-w", root, root, "/tmp/zephra-agent-project", "/tmp/zephra-agent-project" });
    hooks = std::make_shared<ScriptedHooks>();

    auto sessionRules = std::make_shared<SessionAllowRules>();
    sessionRules->allow(PermissionRule { "Act", std::nullopt });
    setup.provider->add(ScriptedResponse::toolCalls({ call("id", "Act") }));
    setup.provider->add(ScriptedResponse::text("done"));
    auto configuration = setup.configuration();
    configuration.permissions = permissiveEngine(PermissionMode::defaultMode);
    configuration.sessionAllowRules = sessionRules;
    configuration.hooks = hooks;
    configuration.context.workspace = workspace;
    int asked = 0;
    configuration.approver = [&](const ToolCall&, const PermissionDecision&, std::stop_token) {
        ++asked;
        return false;
    };
    EventLog log;
    AgentLoop(std::move(configuration)).run("go", {}, log.handler());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(log.all<AgentEvent::ToolResult>().at(0).output, ToolOutput("ran Act", false));
    for (const auto& input : hooks->inputs())
        EXPECT_EQ(input.cwd, root.string());
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace zephra
