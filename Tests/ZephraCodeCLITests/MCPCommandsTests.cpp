/*
 * Tests drive MCPCommands::run through its list, login and logout commands, then compare the exit
 * status, the printed lines and what the remote side was asked. ScriptedRemote answers check and
 * login from values set per case and logs each request under its mutex. RecordingUserAgent logs
 * each browser step. The run helper wires both into one call and gathers the printed lines into an
 * Outcome. In the login cases, the agent handed to the login operation is driven by the fixture's
 * login lambda: it begins one attempt, authorizes, then cancels.
 */
#include "zephra-code/MCPCommands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

using namespace zephra;

namespace {

// Each builder fills the transport alternative and passes true as the last field. Stdio servers
// always get the arguments -y pkg, so only the command name differs between them.
MCPServerConfig stdio(std::string command) { return { MCPServerConfig::Stdio { std::move(command), { "-y", "pkg" }, {} }, {}, true }; }
MCPServerConfig http(std::string url) { return { MCPServerConfig::HTTP { std::move(url), {} }, {}, true }; }
MCPServerConfig sse(std::string url) { return { MCPServerConfig::SSE { std::move(url), {} }, {}, true }; }

// Remote operations that answer from a script and record what they were asked.
struct ScriptedRemote {
    // Looked up with .at, which throws std::out_of_range for an unscripted name. A test that
    // checks a server it did not expect, such as a stdio one, therefore fails instead of passing
    // quietly.
    std::map<std::string, MCPServerStatus> checks;
    // When empty, login throws std::runtime_error carrying loginFailure instead of returning a
    // status, which is how the sign-in failure case is produced.
    std::optional<MCPServerStatus> loginStatus;
    std::string loginFailure;
    // Requests in the order made, e.g. "check b" or "login notion". Every push happens with mutex
    // held.
    std::vector<std::string> calls;
    std::mutex mutex;

    // The lambdas capture this, so this ScriptedRemote must outlive every use of the returned
    // operations.
    MCPRemoteOperations operations()
    {
        MCPRemoteOperations result;
        result.check = [this](const std::string& name, const MCPServerConfig&, std::stop_token) {
            std::scoped_lock lock(mutex);
            calls.push_back("check " + name);
            return checks.at(name);
        };
        // The request is logged under its own lock, which is released before the browser step. As
        // a result, authorize runs without the mutex held, and the returned address is logged
        // afterwards under a fresh lock.
        result.login = [this](const std::string& name, const MCPServerConfig&,
                           std::shared_ptr<MCPOAuthUserAgent> agent, std::stop_token token) {
            {
                std::scoped_lock lock(mutex);
                calls.push_back("login " + name);
            }
            // As the sign-in does: one attempt, shown at the authorization address.
            auto attempt = agent->begin(8765);
            // Port 8765 and timeout 300 are what the agent records as "begin 8765" and "within
            // 300". The tests compare against these exact values.
            URL back = attempt->authorize(URL::parse("https://auth.test/authorize?client_id=c").value(), 300, token);
            attempt->cancel();
            std::scoped_lock lock(mutex);
            calls.push_back("came back at " + back.text());
            // The throw comes only after the browser came back, so even the failing case has
            // already printed the opening and visit lines.
            if (!loginStatus)
                throw std::runtime_error(loginFailure);
            return *loginStatus;
        };
        result.logout = [this](const std::string& name, const MCPServerConfig&) {
            std::scoped_lock lock(mutex);
            calls.push_back("logout " + name);
        };
        return result;
    }
};

// A browser that comes back at once, recording what it was asked.
struct RecordingUserAgent final : MCPOAuthUserAgent {
    // One browser attempt. It holds a reference to its agent so that authorize and cancel append
    // to the agent's events, which means the agent must outlive the attempt.
    struct Attempt final : MCPOAuthUserAgentSession {
        RecordingUserAgent& owner;
        explicit Attempt(RecordingUserAgent& owner)
            : owner(owner)
        {
        }
        URL redirectURI() const override { return URL::parse("http://127.0.0.1:8765/callback").value(); }
        URL authorize(const URL& url, double timeout, const std::stop_token&) override
        {
            owner.events.push_back("authorize " + url.text() + " within " + std::to_string(static_cast<int>(timeout)));
            // Returns a fixed callback carrying a code at once. The timeout is only recorded,
            // truncated to int, and the stop token is ignored.
            return URL::parse("http://127.0.0.1:8765/callback?code=abc").value();
        }
        void cancel() override { owner.events.push_back("cancel"); }
    };
    std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t> port) override
    {
        // A missing port is recorded as "begin 0".
        events.push_back("begin " + std::to_string(port.value_or(0)));
        return std::make_unique<Attempt>(*this);
    }
    std::vector<std::string> events;
};

struct Outcome {
    int status;
    std::vector<std::string> lines;
};

// Each call gets a fresh RecordingUserAgent, so agent events are not visible here. The print
// callback locks a mutex local to this call before appending each line.
Outcome run(const MCPCommand& command, const std::map<std::string, MCPServerConfig>& servers, ScriptedRemote& remote)
{
    Outcome outcome;
    std::mutex mutex;
    outcome.status = MCPCommands::run(command, servers, remote.operations(), std::make_shared<RecordingUserAgent>(),
        [&](const std::string& line) {
        std::scoped_lock lock(mutex);
        outcome.lines.push_back(line);
    });
    return outcome;
}

} // namespace

TEST(MCPCommandsTests, ListShowsEachServerInNameOrder)
{
    ScriptedRemote remote;
    const std::string longName = "a-remote-server-xx"; // 18 characters
    // Only the four remote servers are scripted, so a check on "fs" or "sixteen-chars-xx" would
    // throw from .at.
    remote.checks = {
        { longName, MCPServerStatus::connected({}, 1) },
        { "b", MCPServerStatus::failed("connection refused") },
        { "c", MCPServerStatus::needsLogin("401") },
        { "d", MCPServerStatus::connected({}, 0) },
    };
    std::map<std::string, MCPServerConfig> servers {
        { "fs", stdio("npx") },
        { longName, http("https://a.test/mcp") },
        { "b", sse("https://b.test/sse") },
        { "c", http("https://c.test/mcp") },
        { "d", http("https://d.test/mcp") },
        { "sixteen-chars-xx", stdio("node") },
    };
    Outcome outcome = run({ MCPCommand::List {} }, servers, remote);
    EXPECT_EQ(outcome.status, 0);
    // Names are padded to 15 columns and then one space, and types to 6 and then one space. For
    // example, "b" gets 14 padding spaces plus the separator, and the 16-character and
    // 18-character names overflow and keep just the separator. Rows follow std::map name order.
    // One tool is singular, while zero and more are plural.
    std::vector<std::string> expected {
        longName + " http   connected (1 tool)",
        "b               sse    failed: connection refused",
        "c               http   needs login (zephra-code mcp login NAME)",
        "d               http   connected (0 tools)",
        "fs              stdio  local command: npx",
        "sixteen-chars-xx stdio  local command: node",
    };
    EXPECT_EQ(outcome.lines, expected);
    // Local servers are not started to be listed.
    EXPECT_EQ(remote.calls, (std::vector<std::string> { "check " + longName, "check b", "check c", "check d" }));
}

TEST(MCPCommandsTests, ListWithoutServersGivesTheHint)
{
    ScriptedRemote remote;
    // An empty map exits 0 with the single hint line and makes no remote calls.
    Outcome outcome = run({ MCPCommand::List {} }, {}, remote);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.lines,
        (std::vector<std::string> { "No MCP servers configured. Add them under \"mcpServers\" in ~/.zephra/settings.json." }));
}

// Each refusal exits 1 with one line. Configured names are listed in map order as "a, b", and an
// empty map shows "(none)". A stdio server is refused for both login and logout.
TEST(MCPCommandsTests, LoginAndLogoutRefuseUnknownAndLocalServers)
{
    ScriptedRemote remote;
    std::map<std::string, MCPServerConfig> servers { { "b", stdio("x") }, { "a", http("https://a.test") } };
    struct Case {
        MCPCommand command;
        std::map<std::string, MCPServerConfig> servers;
        std::string line;
    };
    const Case cases[] = {
        { { MCPCommand::Login { "notion" } }, servers, "No MCP server named 'notion'. Configured: a, b." },
        { { MCPCommand::Logout { "notion" } }, {}, "No MCP server named 'notion'. Configured: (none)." },
        { { MCPCommand::Logout { "b" } }, servers, "'b' is a local server and does not use login." },
        { { MCPCommand::Login { "b" } }, servers, "'b' is a local server and does not use login." },
    };
    for (const Case& c : cases) {
        Outcome outcome = run(c.command, c.servers, remote);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lines, std::vector<std::string> { c.line });
    }
    // One remote is shared across all four cases, so this proves that no refusal reached check,
    // login or logout.
    EXPECT_TRUE(remote.calls.empty());
}

// The visit line carries the address the login operation passed to authorize. This shows the
// command prints through the agent it hands to login, before the result line.
TEST(MCPCommandsTests, LoginReportsTheOutcomeOfTheSignIn)
{
    std::map<std::string, MCPServerConfig> servers { { "notion", http("https://mcp.notion.test/mcp") } };
    const std::string opening = "Opening your browser to sign in to 'notion'…";
    struct Case {
        std::optional<MCPServerStatus> status;
        int exitStatus;
        std::string line;
    };
    // needsLogin and failed after a completed sign-in still exit 1. Their line reuses the list
    // wording after "afterwards: ".
    const Case cases[] = {
        { MCPServerStatus::connected({}, 1), 0, "Signed in to 'notion'. 1 tool available." },
        { MCPServerStatus::connected({}, 12), 0, "Signed in to 'notion'. 12 tools available." },
        { MCPServerStatus::needsLogin("again"), 1,
            "Signed in, but the server could not be used afterwards: needs login (zephra-code mcp login NAME)" },
        { MCPServerStatus::failed("gone"), 1, "Signed in, but the server could not be used afterwards: failed: gone" },
        { std::nullopt, 1, "Could not sign in to 'notion': the browser did not come back" },
    };
    for (const Case& c : cases) {
        // A fresh remote per case keeps calls.back() tied to that case's run.
        ScriptedRemote remote;
        // nullopt makes the login lambda throw, so the exception's message appears after "Could
        // not sign in to 'notion': ".
        remote.loginStatus = c.status;
        remote.loginFailure = "the browser did not come back";
        Outcome outcome = run({ MCPCommand::Login { "notion" } }, servers, remote);
        EXPECT_EQ(outcome.status, c.exitStatus);
        const std::string visit = "If the browser does not open, visit:\nhttps://auth.test/authorize?client_id=c";
        EXPECT_EQ(outcome.lines, (std::vector<std::string> { opening, visit, c.line }));
        EXPECT_EQ(remote.calls.back(), "came back at http://127.0.0.1:8765/callback?code=abc");
    }
}

TEST(MCPCommandsTests, LogoutForgetsTheSignIn)
{
    ScriptedRemote remote;
    // An SSE server may be logged out, and logout makes no check call.
    Outcome outcome = run({ MCPCommand::Logout { "notion" } }, { { "notion", sse("https://n.test/sse") } }, remote);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.lines, std::vector<std::string> { "Signed out of 'notion'." });
    EXPECT_EQ(remote.calls, std::vector<std::string> { "logout notion" });
}

// Supplies its own agent instead of the helper's so its events can be read afterwards. The command
// must forward begin, authorize and cancel in that order with the port and timeout unchanged.
TEST(MCPCommandsTests, TheSignInPassesThroughToTheGivenUserAgent)
{
    ScriptedRemote remote;
    remote.loginStatus = MCPServerStatus::connected({}, 2);
    auto agent = std::make_shared<RecordingUserAgent>();
    std::vector<std::string> lines;
    int status = MCPCommands::run({ MCPCommand::Login { "n" } }, { { "n", http("https://n.test/mcp") } },
        remote.operations(), agent, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(agent->events,
        (std::vector<std::string> { "begin 8765", "authorize https://auth.test/authorize?client_id=c within 300", "cancel" }));
    EXPECT_EQ(lines.back(), "Signed in to 'n'. 2 tools available.");
}
