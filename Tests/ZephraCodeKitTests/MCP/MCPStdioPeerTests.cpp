#include "MCPTestSupport.h"

#include "../Shell/ShellTestSupport.h"
#include "ZephraCodeKit/MCP/MCPClient.h"
#include "ZephraCodeKit/MCP/StdioTransport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <set>

using namespace zephra;
using namespace zephra::testing;

namespace {

std::shared_ptr<MCPClient> everything(double timeout = 30)
{
    if (!std::filesystem::exists(everythingServer()))
        throw std::runtime_error("server-everything is not installed in Tests/Peers/node_modules: run scripts/setup.sh");
    return MCPClient::connectStdio("node", { everythingServer(), "stdio" }, {}, std::filesystem::current_path(), timeout);
}

std::shared_ptr<MCPClient> scripted(std::vector<std::string> options = {}, std::map<std::string, std::string> env = {},
    double timeout = 30)
{
    options.insert(options.begin(), scriptedServer());
    return MCPClient::connectStdio("/usr/bin/python3", options, env, std::filesystem::current_path(), timeout);
}

// What a server sent, shared between a test and its transport.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<JSONValue> received;

    // Waits (at most 30 s, which only catches a hang) until `seen` holds.
    bool waitFor(const std::function<bool(const JSONValue&)>& seen)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
            [&] { return std::any_of(received.begin(), received.end(), seen); });
    }
    bool any(const std::function<bool(const JSONValue&)>& seen)
    {
        std::lock_guard lock(mutex);
        return std::any_of(received.begin(), received.end(), seen);
    }
};

// Passes every message through and keeps a copy of what the server sent.
class RecordingTransport final : public MCPTransport {
public:
    RecordingTransport(std::unique_ptr<MCPTransport> inner, std::shared_ptr<Recorder> recorder)
        : m_inner(std::move(inner))
        , m_recorder(std::move(recorder))
    {
    }
    std::optional<JSONValue> nextMessage(const std::stop_token& token) override
    {
        auto message = m_inner->nextMessage(token);
        if (message) {
            std::lock_guard lock(m_recorder->mutex);
            m_recorder->received.push_back(*message);
            m_recorder->changed.notify_all();
        }
        return message;
    }
    void send(const JSONValue& message, const std::stop_token& token) override { m_inner->send(message, token); }
    void close() noexcept override { m_inner->close(); }
    std::string diagnostics() const override { return m_inner->diagnostics(); }
    std::int32_t processID() const override { return m_inner->processID(); }

private:
    std::unique_ptr<MCPTransport> m_inner;
    std::shared_ptr<Recorder> m_recorder;
};

} // namespace

TEST(MCPStdioPeer, EverythingServerListsAndCallsTools)
{
    auto client = everything();
    EXPECT_TRUE(client->serverInfo().supportsTools);
    EXPECT_FALSE(client->serverInfo().name.empty());
    EXPECT_GT(client->processID(), 0);

    auto tools = client->listTools();
    std::set<std::string> names;
    for (const auto& tool : tools)
        names.insert(tool.name);
    EXPECT_TRUE(names.count("echo"));
    EXPECT_TRUE(names.count("get-tiny-image"));

    auto echo = client->callTool("echo", JSONValue::object({ { "message", "olá, mundo" } }));
    EXPECT_EQ(echo, (MCPClient::ToolResult { "Echo: olá, mundo", false }));

    auto image = client->callTool("get-tiny-image", JSONValue(JSONObject()));
    EXPECT_EQ(image.text, "Here's the image you requested:\n[image: image/png]\nThe image above is the MCP logo.");

    // Invalid arguments come back as a tool error or an error response,
    // never as a hang or a crash.
    try {
        auto bad = client->callTool("echo", JSONValue::object({ { "message", 5 } }));
        EXPECT_TRUE(bad.isError) << bad.text;
    } catch (const MCPError& error) {
        EXPECT_EQ(error.kind(), MCPError::Kind::rpc) << error.what();
    }
    pid_t pid = client->processID();
    client->close();
    EXPECT_TRUE(waitUntilGone(pid));
}

TEST(MCPStdioPeer, CancellingALongOperationReachesTheServer)
{
    if (!std::filesystem::exists(everythingServer()))
        GTEST_SKIP() << "server-everything is not installed";
    auto recorder = std::make_shared<Recorder>();
    auto process = StdioTransport::launch("node", { everythingServer(), "stdio" }, std::filesystem::current_path(),
        StdioTransport::serverEnvironment({}, {}));
    auto client = MCPClient::connect(
        std::make_unique<RecordingTransport>(std::make_unique<StdioTransport>(std::move(process)), recorder), 30);

    // Progress notifications tell where the operation is, so the test needs
    // no clock: cancel after the first step, then wait for the last.
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] {
        client->connection().request("tools/call",
            JSONValue::object({ { "name", "trigger-long-running-operation" },
                { "arguments", JSONValue::object({ { "duration", 1 }, { "steps", 4 } }) },
                { "_meta", JSONValue::object({ { "progressToken", "op" } }) } }),
            std::nullopt, stop.get_token());
    });
    auto progress = [](double step) {
        return [step](const JSONValue& message) {
            auto params = message["params"];
            return message["method"] == JSONValue("notifications/progress") && params
                && (*params)["progress"] == JSONValue(step);
        };
    };
    ASSERT_TRUE(recorder->waitFor(progress(1)));
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    ASSERT_TRUE(recorder->waitFor(progress(4)));
    // Messages arrive in order: once a ping is answered, a result sent after
    // the last step would be here.
    client->connection().request("ping");
    EXPECT_FALSE(recorder->any([](const JSONValue& message) { return message["id"] == JSONValue(2); }))
        << "the server answered a request it was told was cancelled";
}

TEST(MCPStdioPeer, LaunchFailuresNameTheCommand)
{
    auto error = mcpErrorOf([] {
        MCPClient::connectStdio("zephra-no-such-server", {}, {}, std::filesystem::current_path(), 5);
    });
    EXPECT_EQ(error.kind(), MCPError::Kind::spawnFailed);
    EXPECT_STREQ(error.what(), "failed(\"cannot start 'zephra-no-such-server': No such file or directory\")");
}

TEST(MCPStdioPeer, AServerThatExitsAtOnceReportsItsStandardError)
{
    auto error = mcpErrorOf([] { scripted({ "--exit-at-once" }); });
    EXPECT_EQ(error, MCPError::disconnected("no configuration found\n"));
}

TEST(MCPStdioPeer, AFailedHandshakeLeavesNoProcess)
{
    ScratchFolder scratch;
    auto pidFile = scratch / "pid";
    auto error = mcpErrorOf([&] { scripted({ "--init-error", "--pid-file", pidFile.string() }); });
    EXPECT_EQ(error, MCPError::rpc(-32000, "not today"));
    pid_t pid = std::stoi(readText(pidFile));
    EXPECT_TRUE(waitUntilGone(pid));
}

TEST(MCPStdioPeer, NoiseOnStandardOutputIsSkipped)
{
    // A banner before the handshake, CRLF line ends, lines that are not
    // JSON, a batch, a string, and answers to ids nobody asked for.
    auto client = scripted({ "--banner", "--crlf" });
    EXPECT_EQ(client->serverInfo().name, "scripted");
    EXPECT_EQ(client->callTool("malformed", JSONValue(JSONObject())).text, "after the noise");
    EXPECT_EQ(client->callTool("unknown_id", JSONValue(JSONObject())).text, "for you");
    EXPECT_EQ(client->callTool("echo", JSONValue::object({ { "text", "still in step" } })).text, "still in step");
}

TEST(MCPStdioPeer, ServerRequestsAreAnswered)
{
    auto client = scripted();
    auto answers = JSONValue::parse(client->callTool("ask_client", JSONValue(JSONObject())).text);
    EXPECT_EQ(answers, JSONValue::parse(R"([
        {"jsonrpc":"2.0","id":"s1","result":{}},
        {"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: sampling/createMessage"}}])"));
}

TEST(MCPStdioPeer, AServerThatDiesFailsItsCallsWithItsLastWords)
{
    auto client = scripted();
    pid_t pid = client->processID();
    auto error = mcpErrorOf([&] { client->callTool("die", JSONValue::object({ { "stderr", "fatal: out of cheese" } })); });
    EXPECT_EQ(error, MCPError::disconnected("fatal: out of cheese\n"));
    EXPECT_TRUE(error.requestWasSent());
    EXPECT_TRUE(waitUntilGone(pid));
    EXPECT_EQ(mcpErrorOf([&] { client->callTool("echo", JSONValue(JSONObject())); }), MCPError::closed());
}

TEST(MCPStdioPeer, WritingToAServerThatIsGoneIsADisconnection)
{
    auto process = StdioTransport::launch("/bin/sh", { "-c", "echo 'bye' >&2" }, std::filesystem::current_path(),
        StdioTransport::serverEnvironment({}, {}));
    StdioTransport transport(std::move(process));
    EXPECT_EQ(transport.nextMessage({}), std::nullopt);
    ASSERT_TRUE(waitUntilGone(transport.processID()));
    // The pipe may still take a small write; a large one surely fails.
    auto error = mcpErrorOf([&] {
        for (int i = 0; i < 100; ++i)
            transport.send(JSONValue::object({ { "padding", std::string(65536, 'x') } }), {});
    });
    EXPECT_EQ(error, MCPError::disconnected("bye\n"));
}

TEST(MCPStdioPeer, AnEndlessLineStopsTheServerWithAnError)
{
    auto client = scripted();
    pid_t pid = client->processID();
    auto error = mcpErrorOf([&] { client->callTool("endless_line", JSONValue::object({ { "mebibytes", 40 } })); });
    EXPECT_EQ(error.kind(), MCPError::Kind::invalidResponse);
    EXPECT_STREQ(error.what(),
        "invalid MCP response: a line of standard output is longer than 32 MiB; the server was stopped");
    EXPECT_TRUE(waitUntilGone(pid));
}

TEST(MCPStdioPeer, AFloodThatIsNotReadStopsTheServerWithAnError)
{
    // The notification handler holds the reader until the server has
    // written far more than may wait in memory; the flood is then cut off.
    Gate serverGone;
    auto process = StdioTransport::launch("/usr/bin/python3", { scriptedServer() }, std::filesystem::current_path(),
        StdioTransport::serverEnvironment({}, {}));
    pid_t pid = process->pid();
    JSONRPCConnection connection(std::make_unique<StdioTransport>(std::move(process)), 30);
    connection.start([&](const std::string&, const std::optional<JSONValue>&) { serverGone.wait(); });
    auto call = std::async(std::launch::async, [&] {
        return connection.request("tools/call",
            JSONValue::object({ { "name", "flood" }, { "arguments", JSONValue::object({ { "count", 30000 } }) } }));
    });
    EXPECT_TRUE(waitUntilGone(pid)) << "the server was not stopped";
    serverGone.open();
    auto error = mcpErrorOf([&] { call.get(); });
    EXPECT_STREQ(error.what(),
        "invalid MCP response: more than 64 MiB of standard output are waiting to be read; the server was stopped");
}

TEST(MCPStdioPeer, ServerEnvironmentLayersAndWidensThePath)
{
    auto environment = StdioTransport::serverEnvironment({ { "PATH", "/session/bin" }, { "LAYER", "session" }, { "ONLY_SESSION", "1" } },
        { { "PATH", "/server/bin" }, { "LAYER", "server" } });
    EXPECT_EQ(environment.at("LAYER"), "server");
    EXPECT_EQ(environment.at("ONLY_SESSION"), "1");
    const std::string& path = environment.at("PATH");
    EXPECT_NE(path.find("/server/bin"), std::string::npos);
    EXPECT_EQ(path.find("/session/bin"), std::string::npos);
    EXPECT_NE(path.find("/usr/bin"), std::string::npos) << "the system folders are added";
    EXPECT_EQ(environment.count("HOME"), SpawnSupport::currentEnvironment().count("HOME")) << "the app's own is below";

    // A bare command is found through that PATH even when the server's own
    // PATH names only a folder without it.
    auto client = MCPClient::connectStdio("python3", { scriptedServer() }, { { "PATH", "/nonexistent" } },
        std::filesystem::current_path(), 30);
    EXPECT_EQ(client->serverInfo().name, "scripted");
}
