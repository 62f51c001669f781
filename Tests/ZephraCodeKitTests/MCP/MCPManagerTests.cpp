#include "MCPTestSupport.h"

#include "../Shell/ShellTestSupport.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/MCP/MCPToolAdapter.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <set>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Remote servers made of in-memory transports: each URL's path names the
// tools its server lists ("/tools/a,b"); "/refuse" refuses the credentials.
class FakeRemote final : public MCPRemoteConnector {
public:
    // Servers connect on threads of their own.
    std::size_t connectedCount()
    {
        std::lock_guard lock(m_mutex);
        return m_urlsConnected.size();
    }

    MCPServerLink::ConnectFunction connector(const std::string&, const MCPServerConfig&, const URL& url, bool,
        double timeout) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_urlsConnected.push_back(url.text());
        }
        std::string path = url.path();
        return [path, timeout](const std::stop_token& token) -> std::shared_ptr<MCPClient> {
            if (path == "/refuse")
                throw MCPError::unauthorized("invalid_token: expired");
            std::vector<std::string> names;
            if (path.starts_with("/tools/")) {
                std::string list = path.substr(7);
                for (std::size_t start = 0; start <= list.size();) {
                    auto end = std::min(list.find(',', start), list.size());
                    if (end > start)
                        names.push_back(*percentDecode(list.substr(start, end - start)));
                    start = end + 1;
                }
            }
            auto [transport, wire] = FakeTransport::make();
            wire->onSend = [w = wire.get(), names](const JSONValue& sent) {
                if (!sent["id"])
                    return;
                JSONValue::Array tools;
                for (const auto& name : names)
                    tools.push_back(JSONValue::object({ { "name", name } }));
                w->deliver(JSONValue::object({ { "id", *sent["id"] },
                    { "result", sent["method"] == JSONValue("tools/list") ? JSONValue::object({ { "tools", tools } })
                                                                          : JSONValue(JSONObject()) } }));
            };
            return MCPClient::connect(std::move(transport), timeout, token);
        };
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_urlsConnected;
};

MCPServerConfig remote(const std::string& url, bool oauthEnabled = true)
{
    return MCPServerConfig { MCPServerConfig::HTTP { url, {} }, {}, oauthEnabled };
}

MCPServerConfig local(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {})
{
    arguments.insert(arguments.begin(), scriptedServer());
    return MCPServerConfig { MCPServerConfig::Stdio { "/usr/bin/python3", arguments, environment }, {}, true };
}

std::shared_ptr<MCPManager> startWith(const std::map<std::string, MCPServerConfig>& servers,
    std::shared_ptr<FakeRemote> fake = std::make_shared<FakeRemote>())
{
    MCPManager::StartOptions options;
    options.workingDirectory = std::filesystem::current_path();
    options.connectTimeout = 30;
    options.remote = fake;
    return MCPManager::start(servers, options);
}

std::vector<std::string> toolNames(const MCPManager& manager)
{
    std::vector<std::string> names;
    for (const auto& tool : manager.tools())
        names.push_back(tool->name());
    return names;
}

const AgentTool& toolNamed(const MCPManager& manager, const std::string& name)
{
    for (const auto& tool : manager.tools())
        if (tool->name() == name)
            return *tool;
    throw std::runtime_error("no tool " + name);
}

ToolOutput run(const MCPManager& manager, const std::string& name, JSONValue input = JSONValue(JSONObject()))
{
    ToolContext context(std::filesystem::current_path());
    return toolNamed(manager, name).run(input, context, {});
}

} // namespace

TEST(MCPManager, NoServers)
{
    auto manager = startWith({});
    EXPECT_TRUE(manager->tools().empty());
    EXPECT_TRUE(manager->diagnostics().empty());
    EXPECT_TRUE(manager->statuses().empty());
}

TEST(MCPManager, QualifiesSortsAndDropsToolNames)
{
    std::string long64(64 - std::string("mcp__long__").size(), 'x');
    auto manager = startWith({
        { "my.server", remote("https://example.com/tools/read%20file") },
        { "a b", remote("https://example.com/tools/x") },
        { "a.b", remote("https://example.com/tools/x,y") },
        { "files", remote("https://example.com/tools/read,read.all,a.b,a_b") },
        { "B", remote("https://example.com/tools/x") },
        { "long", remote("https://example.com/tools/" + long64 + "," + long64 + "y") },
        { "empty", remote("https://example.com/tools/") },
    });
    EXPECT_EQ(toolNames(*manager),
        (std::vector<std::string> { "mcp__B__x", "mcp__a_b__x", "mcp__a_b__y", "mcp__files__a_b", "mcp__files__read",
            "mcp__files__read_all", "mcp__long__" + long64, "mcp__my_server__read_file" }));
    EXPECT_EQ(manager->diagnostics(),
        (std::vector<std::string> {
            "duplicate MCP tool name mcp__a_b__x ignored",
            "duplicate MCP tool name mcp__files__a_b ignored",
            "MCP tool mcp__long__" + long64 + "y ignored: the name is longer than 64 characters",
        }));
    auto statuses = manager->statuses();
    EXPECT_EQ(statuses.at("long").toolCount, 2) << "dropped tools still count";
    EXPECT_EQ(statuses.at("empty"), MCPServerStatus::connected({}, 0));
    EXPECT_EQ(statuses.size(), 7u);
}

TEST(MCPManager, RemoteAddressesAreCheckedBeforeConnecting)
{
    auto fake = std::make_shared<FakeRemote>();
    auto manager = startWith({
        { "loopback", remote("http://localhost:3000/tools/t") },
        { "lan", remote("http://10.0.0.1/mcp") },
        { "word", remote("mcp") },
        { "refusedWithSignIn", remote("https://example.com/refuse") },
        { "refusedWithout", remote("https://example.com/refuse", false) },
    }, fake);
    auto statuses = manager->statuses();
    EXPECT_EQ(statuses.at("loopback").kind, MCPServerStatus::Kind::connected);
    EXPECT_EQ(statuses.at("lan"), MCPServerStatus::failed("remote MCP servers must use https (http://10.0.0.1/mcp)"));
    EXPECT_EQ(statuses.at("word"), MCPServerStatus::failed("invalid URL: mcp"));
    EXPECT_EQ(statuses.at("refusedWithSignIn"), MCPServerStatus::needsLogin(MCPManager::needsLoginText));
    EXPECT_EQ(statuses.at("refusedWithout"), MCPServerStatus::failed("invalid_token: expired"));
    EXPECT_EQ(fake->connectedCount(), 3u) << "nothing is connected to an address that failed the checks";
}

TEST(MCPManager, LocalServersStartCallAndShutDown)
{
    ScratchFolder scratch;
    auto manager = startWith({
        { "scripted", local({ "--pid-file", (scratch / "pid").string() }) },
        { "missing", MCPServerConfig { MCPServerConfig::Stdio { "zephra-no-such-server", {}, {} }, {}, true } },
        { "broken", local({ "--init-error" }) },
    });
    auto statuses = manager->statuses();
    EXPECT_EQ(statuses.at("scripted").kind, MCPServerStatus::Kind::connected);
    EXPECT_EQ(statuses.at("scripted").info.name, "scripted");
    EXPECT_EQ(statuses.at("missing"),
        MCPServerStatus::failed("failed(\"cannot start 'zephra-no-such-server': No such file or directory\")"));
    EXPECT_EQ(statuses.at("broken"), MCPServerStatus::failed("MCP error -32000: not today"));

    EXPECT_EQ(run(*manager, "mcp__scripted__echo", JSONValue::object({ { "text", "hi" } })), ToolOutput("hi", false));
    EXPECT_EQ(run(*manager, "mcp__scripted__echo"), ToolOutput("(no output)", false));
    EXPECT_TRUE(toolNamed(*manager, "mcp__scripted__read_echo").isReadOnly());
    EXPECT_EQ(toolNamed(*manager, "mcp__scripted__read_echo").description(), "the read_echo tool");
    auto pids = manager->processIDs();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(pids[0], std::stoi(readText(scratch / "pid")));

    manager->shutdown();
    EXPECT_TRUE(waitUntilReaped(pids[0])) << "the server's process was ended and reaped";
    EXPECT_EQ(run(*manager, "mcp__scripted__read_echo"),
        ToolOutput::error("MCP server 'scripted': MCP connection is closed"));
    EXPECT_EQ(manager->processIDs(), pids) << "no server was started again";
    EXPECT_EQ(manager->statuses().at("scripted").kind, MCPServerStatus::Kind::connected);
}

TEST(MCPManager, ALostServerIsReconnectedAndOnlySafeCallsAreRepeated)
{
    ScratchFolder scratch;
    auto log = scratch / "log";
    auto manager = startWith({ { "s", local({ "--log", log.string() }, { { "STATE_FILE", (scratch / "died").string() } }) } });
    auto first = manager->processIDs().at(0);

    // A call that is not read-only dies with its server: the server is
    // reconnected, but the call is not sent again.
    auto output = run(*manager, "mcp__s__die_once", JSONValue::object({ { "stderr", "segfault in handler" } }));
    EXPECT_EQ(output,
        ToolOutput::error("MCP server 's': MCP server disconnected during the call; the tool may or may not have run, "
                          "so it was not called again: segfault in handler\n"));
    auto second = manager->processIDs().at(0);
    EXPECT_NE(second, first);
    EXPECT_EQ(readText(log).find("die_once"), readText(log).rfind("die_once")) << "called once only";
    EXPECT_EQ(manager->statuses().at("s").kind, MCPServerStatus::Kind::connected);

    // A read-only call whose server dies is called again on a new server.
    std::filesystem::remove(scratch / "died");
    output = run(*manager, "mcp__s__read_die_once");
    auto third = manager->processIDs().at(0);
    EXPECT_NE(third, second);
    EXPECT_EQ(output, ToolOutput("ran in " + std::to_string(third), false));
}

TEST(MCPServerLink, ReconnectsOncePerLossAndOnlyForLostConnections)
{
    ScratchFolder scratch;
    auto refuse = scratch / "refuse";
    std::atomic<int> connections = 0;
    MCPServerLink::ConnectFunction connect = [&](const std::stop_token& token) {
        ++connections;
        return MCPClient::connectStdio("/usr/bin/python3", { scriptedServer(), "--init-error-if-exists", refuse.string() },
            {}, std::filesystem::current_path(), 30, token);
    };
    auto client = connect({});
    auto info = client->serverInfo();
    MCPServerLink link(client, info, 13, connect);
    EXPECT_EQ(link.status(), MCPServerStatus::connected(info, 13));

    // An error answer and a time-out are not lost connections.
    EXPECT_EQ(mcpErrorOf([&] { link.callTool("unknown", JSONValue(JSONObject()), true, std::nullopt); }).kind(),
        MCPError::Kind::rpc);
    EXPECT_EQ(mcpErrorOf([&] { link.callTool("slow", JSONValue::object({ { "seconds", 30 } }), true, 0.2); }),
        MCPError::timeout());
    EXPECT_EQ(link.generation(), 0u);

    // Four calls find the server gone: one reconnection, one new server.
    pid_t first = link.processID();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitUntilGone(first));
    std::vector<std::future<MCPClient::ToolResult>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return link.callTool("pid", JSONValue(JSONObject()), true, std::nullopt); }));
    std::set<std::string> answeredBy;
    for (auto& call : calls)
        answeredBy.insert(call.get().text);
    EXPECT_EQ(answeredBy, std::set<std::string> { std::to_string(link.processID()) });
    EXPECT_EQ(link.generation(), 1u);
    EXPECT_EQ(connections.load(), 2);

    // A reconnection that fails shows in the status; the next call tries again.
    writeText(refuse, "");
    pid_t second = link.processID();
    ::kill(second, SIGKILL);
    ASSERT_TRUE(waitUntilGone(second));
    EXPECT_EQ(mcpErrorOf([&] { link.callTool("pid", JSONValue(JSONObject()), true, std::nullopt); }),
        MCPError::rpc(-32000, "not today"));
    EXPECT_EQ(link.status(), MCPServerStatus::failed("MCP error -32000: not today"));
    std::filesystem::remove(refuse);
    auto result = link.callTool("pid", JSONValue(JSONObject()), false, std::nullopt);
    EXPECT_EQ(result.text, std::to_string(link.processID()));
    EXPECT_EQ(link.status().kind, MCPServerStatus::Kind::connected);
    EXPECT_EQ(link.status().toolCount, 13);
    EXPECT_EQ(link.generation(), 3u);

    link.close();
    EXPECT_EQ(mcpErrorOf([&] { link.callTool("pid", JSONValue(JSONObject()), true, std::nullopt); }), MCPError::closed());
    EXPECT_EQ(connections.load(), 4);
}

TEST(MCPManager, EverythingServerKilledMidSessionIsReconnected)
{
    if (!std::filesystem::exists(everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    auto manager = startWith({ { "everything", MCPServerConfig { MCPServerConfig::Stdio { "node", { everythingServer(), "stdio" }, {} }, {}, true } } });
    ASSERT_EQ(manager->statuses().at("everything").kind, MCPServerStatus::Kind::connected);
    EXPECT_EQ(run(*manager, "mcp__everything__echo", JSONValue::object({ { "message", "one" } })),
        ToolOutput("Echo: one", false));
    pid_t pid = manager->processIDs().at(0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntilGone(pid));
    EXPECT_EQ(run(*manager, "mcp__everything__echo", JSONValue::object({ { "message", "two" } })),
        ToolOutput("Echo: two", false));
    EXPECT_NE(manager->processIDs().at(0), pid);
    manager->shutdown();
}

