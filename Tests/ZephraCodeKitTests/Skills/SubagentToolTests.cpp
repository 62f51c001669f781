// The Agent tool runs a real nested agent loop: against scripted models, the
// Anthropic stand-in through the real provider, and real git for isolated
// runs in a worktree.
#include "ZephraCodeKitTests/Agent/AgentTestDoubles.h"
#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraCodeKit/Skills/SkillTool.h"
#include "ZephraCodeKit/Skills/SubagentTool.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraCodeKit/Tools/WorktreeManager.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::ScriptedProvider;
using testing::ScriptedResponse;
using testing::writeText;

SubagentDefinition defined(std::string name, std::optional<std::vector<std::string>> tools = std::nullopt,
    std::vector<std::string> disallowed = {}, std::optional<PermissionMode> mode = std::nullopt)
{
    SubagentDefinition definition;
    definition.name = std::move(name);
    definition.description = "Test agent.";
    definition.prompt = "You test things.";
    definition.tools = std::move(tools);
    definition.disallowedTools = std::move(disallowed);
    definition.permissionMode = mode;
    return definition;
}

SubagentCatalog catalogWith(std::vector<SubagentDefinition> extra = {})
{
    SubagentCatalog catalog { BuiltInSubagents::all(), {} };
    for (auto& definition : extra)
        catalog.add(std::move(definition));
    return catalog;
}

std::vector<std::string> toolNames(const ModelRequest& request)
{
    std::vector<std::string> names;
    for (const auto& spec : request.tools)
        names.push_back(spec.name);
    return names;
}

ScriptedResponse reply(std::string text, TokenUsage usage = {}, std::int64_t credits = 0)
{
    return { { ModelEvent::usage(usage), ModelEvent::cost(credits), ModelEvent::text(std::move(text)),
                 ModelEvent::stop(ModelStopReason::endTurn) },
        nullptr, false };
}

// A session around one Agent tool: a scripted model, the models asked for,
// and the session's tools.
struct Session {
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::vector<std::optional<std::string>> modelsAsked;
    std::mutex mutex;
    SubagentTool::Tools tools { testing::tool("Read", true), testing::tool("Glob", true), testing::tool("Grep", true),
        testing::tool("Bash"), testing::tool("Write"), testing::tool("EnterWorktree"), testing::tool("ExitWorktree"),
        testing::tool("mcp__docs__search", true), testing::tool("Agent") };
    ToolContext context { "/tmp/zephra-agent-project" };
    std::shared_ptr<PermissionModeBox> modeBox;
    std::optional<std::filesystem::path> worktreeRoot;
    AgentLoop::Approver approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; };
    PermissionMode mode = PermissionMode::bypassPermissions;

    SubagentTool agent(SubagentCatalog catalog = catalogWith())
    {
        return SubagentTool(std::move(catalog), SubagentTool::ParentTools([this] { return tools; }),
            [this](const std::optional<std::string>& model) -> std::shared_ptr<const ModelProvider> {
                std::lock_guard lock(mutex);
                modelsAsked.push_back(model);
                return provider;
            },
            testing::permissiveEngine(mode), approver, context, worktreeRoot, nullptr, modeBox);
    }
};

JSONValue task(std::string prompt, std::optional<std::string> type = std::nullopt)
{
    auto input = JSONValue::object({ { "description", "a task" }, { "prompt", std::move(prompt) } });
    if (type)
        return JSONValue::object(
            { { "description", "a task" }, { "prompt", *input["prompt"] }, { "subagent_type", *type } });
    return input;
}

TEST(SubagentTool, InputProblemsAreErrorsAndRunNothing)
{
    Session session;
    session.provider->setResponder([](const ModelRequest&) { return ScriptedResponse::text("ran"); });
    auto agent = session.agent();
    const std::string unknown = "Unknown subagent_type 'explore'. Available: general-purpose, Explore, Plan";
    struct Case {
        JSONValue input;
        std::string error;
    };
    const Case cases[] = {
        { JSONValue::object({ { "description", "x" } }), "prompt is required" },
        { JSONValue::object({ { "prompt", "" } }), "prompt is required" },
        { JSONValue::object({ { "prompt", 7 } }), "prompt is required" },
        { JSONValue::object({ { "prompt", "go" }, { "subagent_type", "explore" } }), unknown },
        // The type is checked before the isolation.
        { JSONValue::object({ { "prompt", "go" }, { "subagent_type", "explore" }, { "isolation", "x" } }), unknown },
        { JSONValue::object({ { "prompt", "go" }, { "isolation", "Worktree" } }),
            "isolation must be \"worktree\" (or omitted), got 'Worktree'." },
        { JSONValue::object({ { "prompt", "go" }, { "isolation", "worktree" } }),
            "Worktree isolation is not available in this session." },
    };
    for (const auto& c : cases) {
        ToolOutput output = agent.run(c.input, ToolContext("/"), {});
        EXPECT_EQ(output, ToolOutput::error(c.error)) << c.error;
        EXPECT_EQ(output.usage, TokenUsage {});
        EXPECT_EQ(output.creditsCharged, 0);
    }
    EXPECT_EQ(session.provider->requestCount(), 0u);
    EXPECT_TRUE(session.modelsAsked.empty());

    // A boolean isolation is no isolation at all.
    EXPECT_EQ(agent.run(JSONValue::object({ { "prompt", "go" }, { "isolation", true } }), ToolContext("/"), {}),
        ToolOutput("ran", false));
}

TEST(SubagentTool, RunsTheDefinitionAndReturnsOnlyTheFinalReport)
{
    Session session;
    session.provider->add(
        ScriptedResponse::toolCalls({ testing::call("t1", "Read", JSONValue::object({ { "file_path", "a" } })) }));
    session.provider->add(reply("Found it: ", { 10, 5, 1, 0 }, 3));
    auto agent = session.agent();

    // Blanks pass unchanged; no type means general-purpose.
    ToolOutput output = agent.run(task("   "), ToolContext("/elsewhere"), {});

    EXPECT_EQ(output, ToolOutput("Found it: ", false));
    EXPECT_EQ(output.usage, (TokenUsage { 10, 5, 1, 0 }));
    EXPECT_EQ(output.creditsCharged, 3);
    ASSERT_EQ(session.modelsAsked, (std::vector<std::optional<std::string>> { std::nullopt }));
    auto requests = session.provider->requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0].text(), "   ");
    EXPECT_EQ(requests[0].system,
        BuiltInSubagents::all()[0].prompt
            + "\n\nYou are running as a subagent. Work autonomously and finish with a concise report; that final "
              "message is the only thing returned to the parent.");
    // Every session tool but the Agent tool itself; the MCP tool is offered
    // as any loop offers it.
    EXPECT_EQ(toolNames(requests[0]),
        (std::vector<std::string> { "Read", "Glob", "Grep", "Bash", "Write", "EnterWorktree", "ExitWorktree",
            "mcp__docs__search" }));
    EXPECT_TRUE(agent.description().starts_with(
        "Launch a specialized subagent to handle a task autonomously in its own context window. Only its final "
        "report comes back to you. Available agent types:\n- general-purpose: "));

    // Tools the user turned off for the session stay off for its sub-agents.
    auto filter = std::make_shared<ToolFilter>();
    filter->setDisabled(std::vector<std::string> { "Bash", "Write" });
    session.provider->add(ScriptedResponse::text("again"));
    SubagentTool filtered(catalogWith(), session.tools,
        [&](const std::optional<std::string>&) -> std::shared_ptr<const ModelProvider> { return session.provider; },
        testing::permissiveEngine(), session.approver, session.context, std::nullopt, nullptr, nullptr, nullptr,
        nullptr, filter);
    EXPECT_EQ(filtered.run(task("go"), session.context, {}), ToolOutput("again", false));
    EXPECT_EQ(toolNames(session.provider->requests().back()),
        (std::vector<std::string> { "Read", "Glob", "Grep", "EnterWorktree", "ExitWorktree", "mcp__docs__search" }));
}

TEST(SubagentTool, ChoosesToolsByTheDefinition)
{
    struct Case {
        SubagentDefinition definition;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        { defined("rules", std::vector<std::string> { "Bash(git log:*)", "Read", "Agent", "mcp__docs__search" }),
            { "Read", "Bash", "mcp__docs__search" } },
        { defined("none", std::vector<std::string> {}), {} },
        { defined("most", std::nullopt, { "Write", "Bash(ls)", "Grep" }),
            { "Read", "Glob", "Bash", "EnterWorktree", "ExitWorktree", "mcp__docs__search" } },
    };
    for (const auto& c : cases) {
        Session session;
        session.provider->add(ScriptedResponse::text("done"));
        auto agent = session.agent(catalogWith({ c.definition }));
        EXPECT_EQ(agent.run(task("go", c.definition.name), session.context, {}), ToolOutput("done", false));
        EXPECT_EQ(toolNames(session.provider->requests().at(0)), c.offered) << c.definition.name;
    }

    // Explore: the read-only four, on "haiku", in plan mode whatever the
    // session's: a command the bypassing session would run unasked is asked.
    Session session;
    std::vector<std::string> asked;
    session.approver = [&](const ToolCall& call, const PermissionDecision&, std::stop_token) {
        asked.push_back(call.tool);
        return false;
    };
    session.provider->add(ScriptedResponse::toolCalls({ testing::call("t1", "Bash", JSONValue::object({ { "command", "touch x" } })) }));
    session.provider->add(ScriptedResponse::text("explored"));
    auto agent = session.agent();
    EXPECT_EQ(agent.run(task("look", "Explore"), session.context, {}), ToolOutput("explored", false));
    EXPECT_EQ(toolNames(session.provider->requests().at(0)), (std::vector<std::string> { "Read", "Glob", "Grep", "Bash" }));
    EXPECT_EQ(session.modelsAsked, (std::vector<std::optional<std::string>> { "haiku" }));
    EXPECT_EQ(asked, (std::vector<std::string> { "Bash" }));
}

TEST(SubagentTool, ADefinitionMayLowerTheSessionModeButNeverRaiseIt)
{
    struct Case {
        PermissionMode session;
        std::optional<PermissionMode> definition;
        PermissionMode expected;
    };
    using enum PermissionMode;
    const Case cases[] = {
        { defaultMode, std::nullopt, defaultMode },
        { bypassPermissions, std::nullopt, bypassPermissions },
        { defaultMode, bypassPermissions, defaultMode },
        { plan, autoMode, plan },
        { autoMode, bypassPermissions, autoMode },
        { plan, acceptEdits, acceptEdits },
        { bypassPermissions, defaultMode, defaultMode },
        { acceptEdits, dontAsk, dontAsk },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubagentTool::modeFor(defined("x", std::nullopt, {}, c.definition), c.session), c.expected)
            << toText(c.session) << " / " << (c.definition ? toText(*c.definition) : "none");

    // The nested loop reads the session's mode box at every call: a change
    // made while the sub-agent runs applies to its next call.
    Session session;
    session.modeBox = std::make_shared<PermissionModeBox>(PermissionMode::bypassPermissions);
    std::vector<std::string> asked;
    session.approver = [&](const ToolCall& call, const PermissionDecision&, std::stop_token) {
        asked.push_back(call.tool);
        return false;
    };
    session.tools = { testing::tool("Deploy", false, [&](const JSONValue&, const ToolContext&, std::stop_token) {
        session.modeBox->setMode(PermissionMode::defaultMode);
        return ToolOutput("deployed", false);
    }) };
    session.provider->add(ScriptedResponse::toolCalls({ testing::call("t1", "Deploy") }));
    session.provider->add(ScriptedResponse::toolCalls({ testing::call("t2", "Deploy") }));
    session.provider->add(ScriptedResponse::text("done"));
    auto agent = session.agent();
    EXPECT_EQ(agent.run(task("deploy twice"), session.context, {}), ToolOutput("done", false));
    EXPECT_EQ(asked, (std::vector<std::string> { "Deploy" }));
}

TEST(SubagentTool, StopReasonsShapeTheOutput)
{
    // The turn limit after a reply without text: the placeholder and the note, no error.
    {
        Session session;
        auto limited = defined("short");
        limited.maxTurns = 1;
        session.provider->setResponder(
            [](const ModelRequest&) { return ScriptedResponse::toolCalls({ testing::call("t", "Read") }); });
        auto agent = session.agent(catalogWith({ limited }));
        EXPECT_EQ(agent.run(task("go", "short"), session.context, {}),
            ToolOutput("(subagent returned no text)\n\n[Subagent stopped: turn limit reached before it finished.]",
                false));
        EXPECT_EQ(session.provider->requestCount(), 1u);
    }
    // Without maxTurns the limit is 30.
    {
        Session session;
        session.provider->setResponder(
            [](const ModelRequest&) { return ScriptedResponse::toolCalls({ testing::call("t", "Read") }); });
        auto agent = session.agent();
        EXPECT_FALSE(agent.run(task("go"), session.context, {}).isError);
        EXPECT_EQ(session.provider->requestCount(), 30u);
    }
    // A failing model.
    {
        Session session;
        session.provider->add({ {}, std::make_exception_ptr(std::runtime_error("boom")), false });
        auto agent = session.agent();
        ToolOutput output = agent.run(task("go"), session.context, {});
        EXPECT_TRUE(output.isError);
        EXPECT_TRUE(output.text.starts_with("Subagent failed: ")) << output.text;
    }
    // A stopped turn stops the sub-agent.
    {
        Session session;
        std::stop_source stop;
        session.tools = { testing::tool("Wait", false, [&](const JSONValue&, const ToolContext&, std::stop_token) {
            stop.request_stop();
            return ToolOutput("waited", false);
        }) };
        session.provider->add(ScriptedResponse::toolCalls({ testing::call("t", "Wait") }));
        session.provider->add(ScriptedResponse::text("never"));
        auto agent = session.agent();
        EXPECT_EQ(agent.run(task("go"), session.context, stop.get_token()), ToolOutput::error("Subagent was cancelled."));
    }
    // Stop hooks of the session's tool calls reach the sub-agent's.
    {
        Session session;
        auto hooks = std::make_shared<testing::ScriptedHooks>([](const HookInput& input) {
            HookOutcome outcome;
            if (input.event == HookEvent::postToolUse) {
                outcome.stopRequested = true;
                outcome.stopReason = "enough";
            }
            return outcome;
        });
        session.provider->add(ScriptedResponse::toolCalls({ testing::call("t", "Read") }));
        SubagentTool agent(catalogWith(), session.tools,
            [&](const std::optional<std::string>&) -> std::shared_ptr<const ModelProvider> { return session.provider; },
            testing::permissiveEngine(), session.approver, session.context, std::nullopt, nullptr, nullptr, hooks);
        EXPECT_EQ(agent.run(task("go"), session.context, {}),
            ToolOutput("(subagent returned no text)\n\n[Subagent stopped by hook: enough.]", false));
        EXPECT_TRUE(hooks->inputs(HookEvent::userPromptSubmit).empty());
    }
}

TEST(SubagentTool, WithoutIsolationTheSubagentSharesTheSessionContext)
{
    Session session;
    session.context.workspace = std::make_shared<WorkspaceState>();
    WorktreeInfo entered { "w", "worktree-w", "/repo-w", "/repo-w", "/repo", "/repo" };
    session.tools = { testing::tool("EnterWorktree", false, [&](const JSONValue&, const ToolContext& context, std::stop_token) {
        context.workspace->enter(entered);
        return ToolOutput("entered", false);
    }) };
    session.provider->add(ScriptedResponse::toolCalls({ testing::call("t", "EnterWorktree") }));
    session.provider->add(ScriptedResponse::text("in"));
    auto agent = session.agent();
    EXPECT_EQ(agent.run(task("enter"), ToolContext("/"), {}), ToolOutput("in", false));
    EXPECT_EQ(session.context.workspace->worktree(), entered);
}

TEST(SubagentTool, TalksToTheAnthropicStandInThroughTheRealProvider)
{
    namespace stand_in = testing::anthropic;
    testing::StandInServer server;
    stand_in::Reply first;
    first.blocks = { stand_in::Block::text({ "Looking." }),
        stand_in::Block::toolUse("toolu_01", "Read", JSONValue::object({ { "file_path", "notes.txt" } })) };
    first.stopReason = "tool_use";
    stand_in::Reply second;
    second.blocks = { stand_in::Block::text({ "The note ", "says hello." }) };
    server.enqueue(stand_in::messagesPath, stand_in::streamed(first));
    server.enqueue(stand_in::messagesPath, stand_in::streamed(second));
    auto provider = std::make_shared<AnthropicProvider>("sk-test", "claude-sonnet-4-5", *URL::parse(server.baseURL()),
        std::nullopt, false, std::make_shared<HTTPClient>());

    SubagentTool agent(catalogWith(), SubagentTool::Tools { testing::tool("Read", true) },
        [&](const std::optional<std::string>&) -> std::shared_ptr<const ModelProvider> { return provider; },
        testing::permissiveEngine(), {}, ToolContext("/tmp/zephra-agent-project"));
    ToolOutput output = agent.run(task("What does notes.txt say?", "Plan"), ToolContext("/"), {});

    EXPECT_EQ(output, ToolOutput("The note says hello.", false));
    EXPECT_EQ(output.usage.inputTokens, 50);
    EXPECT_EQ(output.usage.outputTokens, 30);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto body = requests[0].json();
    EXPECT_EQ((*body["messages"]->asArray()).size(), 1u);
    EXPECT_TRUE(body["system"].has_value());
}

TEST(SkillForkRunner, RunsTheSkillInItsSubagent)
{
    Skill forked;
    forked.name = "survey";
    forked.description = "Surveys";
    forked.body = "Survey $ARGUMENTS";
    forked.context = "fork";
    forked.agent = "Explore";
    Skill plain = forked;
    plain.name = "plain";
    plain.agent.reset();

    Session session;
    session.provider->setResponder([](const ModelRequest& request) {
        return ScriptedResponse::text("report on " + request.messages.at(0).text());
    });
    auto agent = std::make_shared<SubagentTool>(session.agent());
    SkillTool skills(SkillCatalog { { forked, plain }, {} }, 8000, {}, {},
        SkillTool::subagentForkRunner(agent, session.context));

    EXPECT_EQ(skills.run(JSONValue::object({ { "skill", "survey" }, { "args", "the code" } }), session.context, {}),
        ToolOutput("report on Survey the code", false));
    EXPECT_EQ(skills.run(JSONValue::object({ { "skill", "plain" } }), session.context, {}),
        ToolOutput("report on Survey ", false));
    EXPECT_EQ(session.modelsAsked, (std::vector<std::optional<std::string>> { "haiku", std::nullopt }));

    // A sub-agent that throws becomes the skill's error output; a stop passes on.
    auto failing = SkillTool::subagentForkRunner(
        testing::tool("Agent", false, [](const JSONValue& input, const ToolContext&, std::stop_token) -> ToolOutput {
            throw std::runtime_error("no provider for " + *input["subagent_type"]->stringValue());
        }),
        session.context);
    EXPECT_EQ(failing(plain, "x", {}),
        ToolOutput::error("Skill 'plain' failed in its subagent: no provider for general-purpose"));
    auto stopped = SkillTool::subagentForkRunner(
        testing::tool("Agent", false, [](const JSONValue&, const ToolContext&, std::stop_token) -> ToolOutput {
            throw CancellationError();
        }),
        session.context);
    EXPECT_THROW(stopped(plain, "x", {}), CancellationError);

    // A sub-agent given the Skill tool can still fork a skill into a further sub-agent.
    Session nested;
    auto innerAgent = std::make_shared<SubagentTool>(nested.agent());
    nested.tools = { std::make_shared<SkillTool>(SkillCatalog { { forked }, {} }, 8000, ShellCommandFunction {},
        SkillTool::ShellAllowed {}, SkillTool::subagentForkRunner(innerAgent, nested.context)) };
    nested.provider->add(ScriptedResponse::toolCalls({ testing::call("s", "Skill", JSONValue::object({ { "skill", "survey" } })) }));
    nested.provider->add(ScriptedResponse::text("inner report"));
    nested.provider->add(ScriptedResponse::text("outer report"));
    EXPECT_EQ(innerAgent->run(task("use the skill"), nested.context, {}), ToolOutput("outer report", false));
    auto requests = nested.provider->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(toolNames(requests[1]), (std::vector<std::string> {})); // Explore: none of its four here
    auto skillResult = requests[2].messages.back().content;
    ASSERT_EQ(skillResult.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ToolResultBlock>(skillResult[0]));
    EXPECT_EQ(std::get<ToolResultBlock>(skillResult[0]).content, "inner report");
}

// Isolated runs with real git.
class SubagentWorktree : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("GIT_CEILING_DIRECTORIES"))
            m_oldCeiling = old;
        ::setenv("GIT_CEILING_DIRECTORIES", scratch.path().c_str(), 1);
        repository = scratch / "repo";
        std::filesystem::create_directories(repository);
        git(repository, { "init", "-q" });
        writeText(repository / "a.txt", "a\n");
        git(repository, { "add", "-A" });
        git(repository, { "commit", "-q", "-m", "first" });
        repository = std::filesystem::canonical(repository);
        session.context = ToolContext(repository);
        session.worktreeRoot = scratch / "worktrees";
    }
    void TearDown() override
    {
        if (m_oldCeiling)
            ::setenv("GIT_CEILING_DIRECTORIES", m_oldCeiling->c_str(), 1);
        else
            ::unsetenv("GIT_CEILING_DIRECTORIES");
    }

    static void git(const std::filesystem::path& folder, std::vector<std::string> arguments)
    {
        std::vector<std::string> words = { "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
            "init.defaultBranch=main", "-c", "commit.gpgsign=false" };
        words.insert(words.end(), arguments.begin(), arguments.end());
        auto run = WorktreeManager::git(words, folder);
        ASSERT_EQ(run.code, 0) << run.output;
    }

    // Runs one isolated sub-agent whose single tool call does `work` in its
    // working folder; returns the output and the folder it worked in.
    std::pair<ToolOutput, std::filesystem::path> isolatedRun(std::function<void(const std::filesystem::path&)> work)
    {
        std::filesystem::path workedIn;
        session.tools = { testing::tool("Work", false,
                              [&](const JSONValue&, const ToolContext& context, std::stop_token) {
                                  workedIn = context.workingDirectory;
                                  work(context.workingDirectory);
                                  return ToolOutput("worked", false);
                              }),
            testing::tool("EnterWorktree"), testing::tool("ExitWorktree") };
        session.provider = std::make_shared<ScriptedProvider>();
        session.provider->add(ScriptedResponse::toolCalls({ testing::call("t", "Work") }));
        session.provider->add(ScriptedResponse::text("report"));
        auto agent = session.agent();
        auto input = JSONValue::object({ { "description", "d" }, { "prompt", "work" }, { "isolation", "worktree" } });
        return { agent.run(input, ToolContext("/"), {}), workedIn };
    }

    ScratchFolder scratch;
    std::filesystem::path repository;
    Session session;

private:
    std::optional<std::string> m_oldCeiling;
};

TEST_F(SubagentWorktree, AnUnchangedWorktreeIsRemoved)
{
    auto [output, workedIn] = isolatedRun([](const std::filesystem::path&) {});

    EXPECT_EQ(output, ToolOutput("report\n\n[The subagent's isolated worktree was removed: it made no changes.]", false));
    EXPECT_NE(workedIn, repository);
    EXPECT_TRUE(workedIn.filename().string().starts_with("agent-")) << workedIn;
    EXPECT_FALSE(std::filesystem::exists(workedIn));
    auto request = session.provider->requests().at(0);
    EXPECT_EQ(toolNames(request), (std::vector<std::string> { "Work" }));
    EXPECT_TRUE(request.system.ends_with("\nYour working directory is an isolated git worktree (" + workedIn.string()
        + ", branch worktree-" + workedIn.filename().string()
        + "): changes you make there do not touch the parent's checkout. Commit your work if it should be kept."))
        << request.system;
    auto branches = WorktreeManager::git({ "branch", "--list", "worktree-agent-*" }, repository);
    EXPECT_EQ(branches.output, "");
}

TEST_F(SubagentWorktree, AChangedWorktreeIsKeptAndReported)
{
    struct Case {
        std::function<void(const std::filesystem::path&)> work;
        std::string counts;
    };
    const Case cases[] = {
        { [](const std::filesystem::path& at) { writeText(at / "a.txt", "changed\n"); }, "1 uncommitted file" },
        { [](const std::filesystem::path& at) {
             writeText(at / "a.txt", "changed\n");
             writeText(at / "b.txt", "new\n");
             git(at, { "commit", "-q", "-am", "one" });
             writeText(at / "c.txt", "new\n");
         },
            "2 uncommitted files, 1 commit" },
        { [](const std::filesystem::path& at) {
             writeText(at / "a.txt", "changed\n");
             git(at, { "commit", "-q", "-am", "one" });
         },
            "1 commit" },
    };
    for (const auto& c : cases) {
        auto [output, workedIn] = isolatedRun(c.work);
        std::string branch = "worktree-" + workedIn.filename().string();
        EXPECT_EQ(output,
            ToolOutput("report\n\n[The subagent worked in an isolated worktree that has changes (" + c.counts + "): "
                    + workedIn.string() + " on branch " + branch
                    + ". The main checkout is untouched. Review it with git, merge the branch, or remove it with "
                      "`git worktree remove`.]",
                false));
        EXPECT_TRUE(std::filesystem::exists(workedIn / "a.txt"));
        EXPECT_EQ(testing::readText(repository / "a.txt"), "a\n");
    }
}

TEST_F(SubagentWorktree, AStoppedSubagentStillClosesOutItsWorktree)
{
    std::stop_source stop;
    std::filesystem::path workedIn;
    session.tools = { testing::tool("Work", false, [&](const JSONValue&, const ToolContext& context, std::stop_token) {
        workedIn = context.workingDirectory;
        stop.request_stop();
        return ToolOutput("worked", false);
    }) };
    session.provider->add(ScriptedResponse::toolCalls({ testing::call("t", "Work") }));
    session.provider->add(ScriptedResponse::text("never"));
    auto agent = session.agent();
    auto input = JSONValue::object({ { "description", "d" }, { "prompt", "work" }, { "isolation", "worktree" } });

    EXPECT_EQ(agent.run(input, ToolContext("/"), stop.get_token()),
        ToolOutput::error(
            "Subagent was cancelled.\n\n[The subagent's isolated worktree was removed: it made no changes.]"));
    ASSERT_FALSE(workedIn.empty());
    EXPECT_FALSE(std::filesystem::exists(workedIn));
}

TEST_F(SubagentWorktree, AWorktreeThatCannotBeMadeIsReported)
{
    session.context = ToolContext(scratch / "not-a-repository");
    std::filesystem::create_directories(scratch / "not-a-repository");
    auto [output, workedIn] = isolatedRun([](const std::filesystem::path&) {});
    EXPECT_TRUE(output.isError);
    EXPECT_TRUE(output.text.starts_with("Could not isolate the subagent: ")) << output.text;
    EXPECT_EQ(session.provider->requestCount(), 0u);
}

} // namespace
} // namespace zephra
