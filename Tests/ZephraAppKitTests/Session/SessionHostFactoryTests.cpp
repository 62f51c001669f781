// The engine configuration the app's sessions start with, the MCP server card,
// and the providers the factory makes, against the stand-in servers.
#include "Peers/AnthropicStandIn.h"
#include "Peers/OpenAIStandIn.h"
#include "Peers/ScratchFolder.h"
#include "Peers/StandInServer.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/ProviderFactory.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraCodeKit/Agent/ModelSelection.h"
#include "ZephraCodeKit/MCP/MCPConfig.h"
#include "ZephraCodeKit/Permissions/PermissionSuggestion.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zephra {
namespace {

// A factory over a scratch home, with a fresh in-memory secret store per request, one agent model
// and a classifier model name.
CodeEngineHostFactory factoryAt(const std::filesystem::path& home)
{
    return CodeEngineHostFactory(CodeEngineHostFactory::Environment {
        .home = home,
        .session = std::make_shared<HTTPClient>(),
        .credentialStore = [] { return std::make_shared<InMemorySecretStore>(); },
        .agentModels = { "zephra-coder" },
        .autoClassifierModel = "zephra-judge",
    });
}

TEST(CodeEngineHostFactory, FixedChoicesWhateverTheProvider)
{
    testing::ScratchFolder scratch;
    auto factory = factoryAt(scratch / "home");
    // All three providers get the same limits and flags. Only the zephra provider adds web search
    // and the auto classifier model.
    for (auto provider : { CLIProvider::anthropic, CLIProvider::openRouter, CLIProvider::zephra }) {
        SessionHostFactory::Request request {
            .project = scratch / "project",
            .settings = ProviderSettings { provider, "model-x", std::nullopt },
            .zephra = ZephraAccess { *URL::parse("http://127.0.0.1:9/"), [](bool, std::stop_token) { return "t"; } },
        };
        auto configuration = factory.configuration(request);
        EXPECT_EQ(configuration.contextWindow, 200000);
        EXPECT_EQ(configuration.compactionCeiling, 300000);
        EXPECT_EQ(configuration.maxTurns, 50);
        EXPECT_TRUE(configuration.schedulerEnabled);
        EXPECT_TRUE(configuration.mcpInBackground);
        EXPECT_TRUE(configuration.suggestsNextSteps);
        EXPECT_FALSE(configuration.permissionMode.has_value());
        EXPECT_EQ(configuration.dataDirectory, scratch / "home/.zephra");
        EXPECT_EQ(configuration.modelSelection->name(), "model-x");
        bool service = provider == CLIProvider::zephra;
        EXPECT_EQ(static_cast<bool>(configuration.webSearch), service);
        EXPECT_EQ(configuration.autoClassifierModel.has_value(), service);
    }
}

TEST(CodeEngineHostFactory, TheMCPServerCardShowsWhatWillRun)
{
    testing::ScratchFolder scratch;
    // A broker made with a callback that ignores what it is given.
    auto broker = ApprovalBroker::make([](std::function<void()>) { });
    auto factory = factoryAt(scratch / "home");
    auto configuration = factory.configuration(SessionHostFactory::Request {
        .project = scratch / "project",
        .approvals = broker,
        .settings = ProviderSettings { CLIProvider::anthropic, "m", std::nullopt },
    });
    // The config is parsed with variable expansion. ${TOOL} comes from the given map, and
    // ${ROOT:-/srv/docs} falls back to its default because ROOT is not given. The checks below
    // then look for both expanded values in the detail.
    auto servers = MCPConfig::parse(JSONValue::parse(R"({"docs":{"command":"${TOOL}",
        "args":["--root","${ROOT:-/srv/docs}","a b"]}})"),
        { { "TOOL", "/usr/bin/docs-server" } });
    const auto& config = servers.servers.at("docs");

    // approveMCPServer waits for the broker's answer, so it runs on another thread while this
    // thread spins until the request reaches the head of the queue.
    auto answer = std::async(std::launch::async,
        [&] { return configuration.approveMCPServer("docs", config, std::stop_token {}); });
    while (!broker->head())
        std::this_thread::yield();
    auto request = *broker->head();
    EXPECT_EQ(request.tool, "MCP server");
    // The detail is the server name on its own line, followed by the config's approval text.
    EXPECT_EQ(request.detail, "docs\n" + MCPConfig::approvalDetail(config));
    EXPECT_NE(request.detail->find("/usr/bin/docs-server"), std::string::npos);
    EXPECT_NE(request.detail->find("/srv/docs"), std::string::npos);
    EXPECT_EQ(request.reason, CodeEngineHostFactory::mcpServerReason);
    EXPECT_EQ(request.sessionRule, PermissionSuggestion::rule(ToolCall { "MCP server", std::string("docs"), false }));
    // Granting the request makes the waiting call return true.
    broker->resolve(request.id, true);
    EXPECT_TRUE(answer.get());

    // A broker that went away refuses at once instead of leaving the engine waiting.
    broker.reset();
    // Once the broker is destroyed, both the MCP approval and the tool approver return false
    // immediately instead of blocking.
    EXPECT_FALSE(configuration.approveMCPServer("docs", config, std::stop_token {}));
    EXPECT_FALSE(configuration.approver(ToolCall { "Bash", std::string("ls"), false },
        PermissionDecision(PermissionBehavior::ask, "r"), std::stop_token {}));
}

// Reads a one-message stream to its end. Returns the error's message if reading throws, or nullopt
// if the stream finishes cleanly.
std::optional<std::string> drain(const std::shared_ptr<const ModelProvider>& provider)
{
    ModelRequest request;
    request.messages = { Message::user("oi") };
    auto stream = provider->stream(request);
    try {
        while (stream.next()) {
        }
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

TEST(ProviderFactory, OpenAICompatibleSendsTheAppHeadersToTheTrimmedBaseURL)
{
    testing::StandInServer server;
    server.enqueue(testing::openai::completionsPath, testing::openai::textReply({ "ok" }));
    auto base = testing::openai::baseURL(server).text();
    auto selection = std::make_shared<ModelSelection>("vendor/model-a");
    // The base URL comes padded with a tab and spaces, and the factory must trim it. Both the
    // settings' model "ignored" and the requested "sub-agent-model" lose to the shared selection's
    // model.
    auto make = ProviderFactory::make(ProviderSettings { CLIProvider::openAICompatible, "ignored", " \t" + base + " " },
        std::string("sk-x"), std::nullopt, selection, std::make_shared<HTTPClient>());
    EXPECT_EQ(drain(make(std::string("sub-agent-model"))), std::nullopt);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("HTTP-Referer"), ProviderFactory::siteAddress);
    EXPECT_EQ(sent.header("X-Title"), "Zephra One");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-x");
    auto body = sent.json();
    EXPECT_EQ(body.find("model")->stringValue(), "vendor/model-a") << "the session's model, not the requested one";
    // The request body is expected to carry a max_tokens of 8192.
    EXPECT_EQ(body.find("max_tokens")->doubleValue(), 8192);
}

TEST(ProviderFactory, AnthropicResolvesAliasesOfTheRequestedOrCurrentModel)
{
    testing::StandInServer server;
    testing::anthropic::Reply reply;
    reply.blocks = { testing::anthropic::Block::text({ "ok" }) };
    // Two streamed replies are queued, one for each request below.
    for (int i = 0; i < 2; ++i)
        server.enqueue(testing::anthropic::messagesPath, testing::anthropic::streamed(reply));
    auto selection = std::make_shared<ModelSelection>("sonnet");
    auto make = ProviderFactory::make(ProviderSettings { CLIProvider::anthropic, "sonnet", server.baseURL() },
        std::nullopt, std::nullopt, selection, std::make_shared<HTTPClient>());
    // The first request has no requested model, so it uses the selection's "sonnet". After the
    // selection changes, explicitly requesting "sonnet" must send the same resolved name, and
    // neither request sends the alias itself.
    EXPECT_EQ(drain(make(std::nullopt)), std::nullopt);
    selection->setName("claude-explicit-1");
    EXPECT_EQ(drain(make(std::string("sonnet"))), std::nullopt);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto first = requests[0].json().find("model")->stringValue();
    EXPECT_NE(first, "sonnet");
    EXPECT_EQ(requests[1].json().find("model")->stringValue(), first) << "the alias, resolved the same way";
}

TEST(ProviderFactory, GatewayModelID)
{
    std::vector<std::string> catalogue { "zephra-coder", "zephra-fast" };
    // A requested id found in the catalogue wins. An unknown id, none at all, or a case mismatch
    // ("Zephra-Fast") falls back to the default.
    EXPECT_EQ(ProviderFactory::gatewayModelID(std::string("zephra-fast"), "zephra-coder", catalogue), "zephra-fast");
    EXPECT_EQ(ProviderFactory::gatewayModelID(std::string("other"), "zephra-coder", catalogue), "zephra-coder");
    EXPECT_EQ(ProviderFactory::gatewayModelID(std::nullopt, "zephra-coder", catalogue), "zephra-coder");
    EXPECT_EQ(ProviderFactory::gatewayModelID(std::string("Zephra-Fast"), "zephra-coder", catalogue), "zephra-coder");
}

} // namespace
} // namespace zephra
