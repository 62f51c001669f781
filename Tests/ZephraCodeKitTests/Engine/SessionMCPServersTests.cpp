// Which MCP servers a session starts and who is asked, and the real
// server-everything started, offered, and ended with the session.
#include "EngineTestSupport.h"

#include "ZephraCodeKit/Engine/SessionMCPServers.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKitTests/MCP/MCPTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zephra {
namespace {

using testing::EngineHarness;
using testing::writeText;

// Builds a stdio declaration with only a command; the text goes in unescaped, so callers pass
// plain words.
std::string serverJSON(const std::string& command) { return R"({"command":")" + command + R"("})"; }

// Records every approval question and answers no only for names in refused; the mutex guards calls
// because the approver may run on a thread other than the test's.
struct Asked {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls; // name, command
    // Names the approver turns down; any other name is approved.
    std::set<std::string> refused;

    // The lambda captures this, so the Asked must outlive every call; std::get throws if a config
    // is not stdio.
    EngineConfiguration::ServerApprover approver()
    {
        return [this](const std::string& name, const MCPServerConfig& config, std::stop_token) {
            std::lock_guard lock(mutex);
            calls.emplace_back(name, std::get<MCPServerConfig::Stdio>(config.transport).command);
            // A refused name is still recorded, so calls lists every question in order.
            return !refused.contains(name);
        };
    }
};

struct Decision {
    std::vector<std::string> servers;
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<std::string> notes;
};

// Untrusted, effective is just the user layer, so project settings never reach approvedServers;
// trusted, it is loaded from the project. Servers come back as "name=command".
Decision decide(const EngineHarness& harness, bool trusted, std::set<std::string> refused = {})
{
    Asked asked;
    asked.refused = std::move(refused);
    auto arguments = harness.arguments();
    arguments.trustProject = trusted;
    arguments.approveMCPServer = asked.approver();
    EngineConfiguration configuration(arguments);
    // Loaded with untrustedProjectDirectory in place of a project, so user holds no project layer.
    auto user = SettingsLoader::load(harness.home, SettingsLoader::untrustedProjectDirectory);
    auto effective = trusted ? SettingsLoader::load(harness.home, harness.project) : user;
    auto approved = SessionMCPServers::approvedServers(configuration, user, effective, harness.project, {});
    Decision decision;
    // Settings give "b" before "a" but the expectations list "a" first, so approved.servers yields
    // names in order.
    for (const auto& [name, config] : approved.servers)
        decision.servers.push_back(name + "=" + std::get<MCPServerConfig::Stdio>(config.transport).command);
    decision.asked = asked.calls;
    decision.notes = approved.notes;
    return decision;
}

using Calls = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

TEST(SessionMCPServers, WhoIsAskedForWhichServer)
{
    {
        EngineHarness harness;
        // With nothing declared, nothing is started, asked or noted.
        auto none = decide(harness, true);
        EXPECT_TRUE(none.servers.empty() && none.asked.empty() && none.notes.empty());
    }
    {
        // The user's own settings: started without a question.
        EngineHarness harness;
        writeText(harness.home / ".zephra/settings.json",
            R"({"mcpServers":{"b":)" + serverJSON("user-b") + R"(,"a":)" + serverJSON("user-a") + "}}");
        auto own = decide(harness, true);
        EXPECT_EQ(own.servers, (Names { "a=user-a", "b=user-b" }));
        EXPECT_TRUE(own.asked.empty());

        // A settings file of the outside agent at home: every user server is
        // put to the host, in name order, the ".zephra" ones too.
        writeText(harness.home / ".claude/settings.json", "{}");
        // Untrusted with "b" refused: both are asked in name order, only "a" starts, and "b" gets
        // one note naming the home settings.
        auto foreign = decide(harness, false, { "b" });
        EXPECT_EQ(foreign.asked, (Calls { { "a", "user-a" }, { "b", "user-b" } }));
        EXPECT_EQ(foreign.servers, (Names { "a=user-a" }));
        EXPECT_EQ(foreign.notes,
            (Names { "MCP server 'b' from ~/.claude settings needs approval and was not started" }));

        // Trusted, refused again under the project rule: both notes.
        auto twice = decide(harness, true, { "b" });
        // Trusted, "b" is asked a second time under the project rule while "a" is asked only once.
        EXPECT_EQ(twice.asked, (Calls { { "a", "user-a" }, { "b", "user-b" }, { "b", "user-b" } }));
        EXPECT_EQ(twice.notes, (Names { "MCP server 'b' from ~/.claude settings needs approval and was not started",
                                   "project MCP server 'b' needs approval and was not started" }));
    }
    {
        EngineHarness harness;
        writeText(harness.home / ".zephra/settings.json", R"({"mcpServers":{"shared":)" + serverJSON("user-shared") + "}}");
        writeText(harness.project / ".zephra/settings.json",
            R"({"mcpServers":{"shared":)" + serverJSON("project-shared") + R"(,"x":)" + serverJSON("settings-x") + "}}");
        // The project's ".mcp.json" declares "x" again with another command and adds "y".
        writeText(harness.project / ".mcp.json",
            R"({"mcpServers":{"x":)" + serverJSON("file-x") + R"(,"y":)" + serverJSON("file-y") + "}}");

        // Untrusted: neither the project's settings nor its ".mcp.json" are read.
        auto untrusted = decide(harness, false);
        EXPECT_TRUE(untrusted.asked.empty());
        EXPECT_EQ(untrusted.servers, (Names { "shared=user-shared" }));

        // Trusted: the file's declaration wins; the user's name stands unasked.
        auto trusted = decide(harness, true, { "y" });
        // "shared" is not asked and the project's "project-shared" is dropped; "x" is asked with
        // file-x, not settings-x.
        EXPECT_EQ(trusted.asked, (Calls { { "x", "file-x" }, { "y", "file-y" } }));
        EXPECT_EQ(trusted.servers, (Names { "shared=user-shared", "x=file-x" }));
        EXPECT_EQ(trusted.notes, (Names { "project MCP server 'y' needs approval and was not started" }));
    }
    {
        // A ".mcp.json" that is not JSON is ignored without a note.
        EngineHarness harness;
        // Cut-off JSON: no server and no note.
        writeText(harness.project / ".mcp.json", "{ mcpServers");
        auto broken = decide(harness, true);
        EXPECT_TRUE(broken.servers.empty() && broken.notes.empty());
    }
}

// A stdio declaration of server-everything that leaves its process id in
// `pidFile` (exec keeps the shell's id).
std::string everythingDeclaration(const std::filesystem::path& pidFile)
{
    // bash writes its own id to the file, then exec replaces it with node, so the recorded id is
    // the server's.
    JSONValue server = JSONValue::object({
        { "command", "/bin/bash" },
        { "args", JSONValue(JSONValue::Array { JSONValue("-c"),
                      JSONValue("echo $$ > '" + pidFile.string() + "'; exec node '" + testing::everythingServer() + "' stdio") }) },
    });
    // The declaration's name "everything" is what gives the tools their "mcp__everything__"
    // prefix.
    return JSONValue::object({ { "mcpServers", JSONValue::object({ { "everything", server } }) } }).serialized();
}

// Gives 0 when the file is missing or holds no number, which the callers' checks for a positive id
// catch.
pid_t pidIn(const std::filesystem::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The echo tool being listed is taken as proof that the server's tools are attached.
bool offersEverything(const CodeEngine& engine)
{
    auto names = engine.toolNames();
    return std::find(names.begin(), names.end(), "mcp__everything__echo") != names.end();
}

TEST(SessionMCPServers, TheRealEverythingServerIsAskedForOfferedAndEnded)
{
    if (!std::filesystem::exists(testing::everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    EngineHarness harness;
    auto pidFile = harness.scratch / "everything.pid";
    writeText(harness.project / ".mcp.json", everythingDeclaration(pidFile));

    Asked untrustedAsked;
    auto untrusted = harness.start(std::nullopt, [&](EngineConfiguration& c) {
        c.trustProject = false;
        c.approveMCPServer = untrustedAsked.approver();
    });
    // The pid file is written by the spawned shell first, so its absence means no process was
    // started.
    EXPECT_TRUE(untrustedAsked.calls.empty());
    EXPECT_FALSE(offersEverything(*untrusted));
    EXPECT_FALSE(std::filesystem::exists(pidFile));

    Asked refusedAsked;
    refusedAsked.refused = { "everything" };
    auto refused = harness.start(std::nullopt, [&](EngineConfiguration& c) { c.approveMCPServer = refusedAsked.approver(); });
    // Refusal means one question and a diagnostic; no tool is offered.
    EXPECT_EQ(refusedAsked.calls.size(), 1u);
    EXPECT_EQ(refused->diagnostics(), (Names { "project MCP server 'everything' needs approval and was not started" }));
    EXPECT_FALSE(offersEverything(*refused));

    Asked approvedAsked;
    auto engine = harness.start(std::nullopt, [&](EngineConfiguration& c) { c.approveMCPServer = approvedAsked.approver(); });
    // The approver sees the declared command, "/bin/bash", not node.
    EXPECT_EQ(approvedAsked.calls, (Calls { { "everything", "/bin/bash" } }));
    EXPECT_TRUE(offersEverything(*engine));
    auto names = engine->toolNames();
    // At least three names, so counting from the end stays in range.
    ASSERT_GE(names.size(), 3u);
    EXPECT_TRUE(names[names.size() - 3].starts_with("mcp__everything__")); // MCP tools come before Skill and Agent
    EXPECT_EQ(names[names.size() - 2], "Skill");
    EXPECT_EQ(engine->mcpStatuses().at("everything").kind, MCPServerStatus::Kind::connected);
    // The id is read only after the server connected, so the file is complete.
    pid_t pid = pidIn(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::isAlive(pid));
    engine->shutdown();
    // shutdown must end the child process; waitUntilGone waits for it to disappear.
    EXPECT_TRUE(testing::waitUntilGone(pid));
}

TEST(SessionMCPServers, InTheBackgroundTheToolsArriveAfterStart)
{
    if (!std::filesystem::exists(testing::everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    EngineHarness harness;
    auto pidFile = harness.scratch / "everything.pid";
    writeText(harness.project / ".mcp.json", everythingDeclaration(pidFile));
    // The approver signals the latch and, as the checks below rely on, does not return until the
    // test opens it.
    testing::Latch approval;
    auto engine = harness.start(std::nullopt, [&](EngineConfiguration& c) {
        c.mcpInBackground = true;
        c.approveMCPServer = [&](const std::string&, const MCPServerConfig&, std::stop_token) {
            approval.arrive();
            return true;
        };
    });
    // Start-up returned while the approval is still pending.
    approval.waitForArrival();
    EXPECT_FALSE(offersEverything(*engine));
    // A server still waiting for approval has no status entry yet.
    EXPECT_TRUE(engine->mcpStatuses().empty());
    approval.open();
    // waitForMCP returns once the background start-up has finished, so the tools are attached
    // after it.
    engine->waitForMCP();
    EXPECT_TRUE(offersEverything(*engine));
    EXPECT_EQ(engine->mcpStatuses().at("everything").kind, MCPServerStatus::Kind::connected);

    // A sub-agent started now is offered the attached tools too.
    harness.provider->add(testing::ScriptedResponse::toolCalls({ testing::call("a1", "Agent",
        JSONValue::object({ { "description", "echo" }, { "prompt", "Echo hi." }, { "subagent_type", "general-purpose" } })) }));
    // Scripted in order: the main agent calls Agent, the sub-agent answers "echoed", then the main
    // agent ends with "done"; requests[1] is the sub-agent's first request.
    harness.provider->add(testing::ScriptedResponse::text("echoed"));
    harness.provider->add(testing::ScriptedResponse::text("done"));
    engine->send("delegate");
    auto requests = harness.provider->requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<std::string> subagentTools;
    for (const auto& spec : requests[1].tools)
        subagentTools.insert(spec.name);
    EXPECT_TRUE(subagentTools.contains("mcp__everything__echo"));

    pid_t pid = pidIn(pidFile);
    engine->shutdown();
    EXPECT_TRUE(testing::waitUntilGone(pid));
}

TEST(SessionMCPServers, AConnectionThatEndsAfterShutdownIsClosedNotAttached)
{
    if (!std::filesystem::exists(testing::everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    EngineHarness harness;
    auto pidFile = harness.scratch / "everything.pid";
    writeText(harness.project / ".mcp.json", everythingDeclaration(pidFile));
    testing::Latch approval;
    auto engine = harness.start(std::nullopt, [&](EngineConfiguration& c) {
        c.mcpInBackground = true;
        c.approveMCPServer = [&](const std::string&, const MCPServerConfig&, std::stop_token) {
            approval.arrive();
            return true; // the host said yes, but too late
        };
    });
    approval.waitForArrival();
    // Shutdown comes while the approval is pending; the yes given afterwards must not attach
    // anything.
    engine->shutdown();
    approval.open();
    engine->waitForMCP();
    EXPECT_FALSE(offersEverything(*engine));
    EXPECT_TRUE(engine->mcpStatuses().empty());
    // The server may never have been spawned; if it was, it must be gone, and an id of 0 from a
    // partly written file is accepted.
    if (std::filesystem::exists(pidFile)) {
        pid_t pid = pidIn(pidFile);
        EXPECT_TRUE(pid == 0 || testing::waitUntilGone(pid));
    }
}

TEST(SessionMCPServers, AnEngineDroppedWithoutShutdownLeavesNoServer)
{
    if (!std::filesystem::exists(testing::everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    EngineHarness harness;
    auto pidFile = harness.scratch / "everything.pid";
    writeText(harness.project / ".mcp.json", everythingDeclaration(pidFile));
    auto engine = harness.start();
    ASSERT_TRUE(offersEverything(*engine));
    pid_t pid = pidIn(pidFile);
    ASSERT_GT(pid, 0);
    // Destroying the engine without shutdown must still end the child.
    engine.reset();
    EXPECT_TRUE(testing::waitUntilGone(pid));
}

TEST(SessionMCPServers, AFailedStartUpEndsTheServersItStarted)
{
    if (!std::filesystem::exists(testing::everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    EngineHarness harness;
    auto pidFile = harness.scratch / "everything.pid";
    writeText(harness.project / ".mcp.json", everythingDeclaration(pidFile));
    // The start fails with StoreError after the MCP server was started, as the pid file shows;
    // that server must still end.
    EXPECT_THROW(harness.start("0f0e0d0c-0000-4000-8000-000000000000"), SessionStore::StoreError);
    pid_t pid = pidIn(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::waitUntilGone(pid));
}

TEST(SessionMCPServers, AServerThatCannotStartIsANote)
{
    EngineHarness harness;
    // The command path does not exist, so the server cannot start.
    writeText(harness.project / ".mcp.json", R"({"mcpServers":{"broken":{"command":"/nonexistent/zephra-server"}}})");
    auto engine = harness.start();
    auto notes = engine->diagnostics();
    ASSERT_EQ(notes.size(), 1u);
    // The start-up still succeeds; the failure is one diagnostic with this prefix and a failed
    // status.
    EXPECT_TRUE(notes[0].starts_with("MCP server 'broken' failed: ")) << notes[0];
    EXPECT_EQ(engine->mcpStatuses().at("broken").kind, MCPServerStatus::Kind::failed);
}

} // namespace
} // namespace zephra
