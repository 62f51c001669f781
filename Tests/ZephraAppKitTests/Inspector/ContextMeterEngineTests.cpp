// The context card's slices from the engine's own context report after a
// turn through the real Anthropic provider against the stand-in.
#include "InspectorTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraAppKit/Inspector/ContextSlices.h"
#include "ZephraAppKit/Inspector/InspectorFormat.h"
#include "ZephraCodeKit/Engine/CodeEngine.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zephra {
namespace {

namespace stand_in = testing::anthropic;

TEST(ContextMeterWithEngine, SlicesOfTheReportAfterATurn)
{
    // Separate home and project folders keep everything the engine writes inside the scratch
    // folder.
    testing::ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "home");
    std::filesystem::create_directories(scratch / "project");
    testing::StandInServer server;
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "Done." }) };
    reply.usage.inputTokens = 150000;
    reply.usage.cacheReadTokens = 40000;
    server.enqueue(stand_in::messagesPath, stand_in::streamed(reply));

    auto baseURL = *URL::parse(server.baseURL());
    // Bypassed permissions, a trusted project, a disabled sandbox and approvers that always say
    // yes keep the turn from stopping to ask.
    EngineConfiguration configuration(EngineConfiguration::Arguments {
        .projectDirectory = scratch / "project",
        .homeDirectory = scratch / "home",
        .dataDirectory = scratch / "home/.zephra",
        .modelName = "claude-sonnet-4-5",
        .contextWindow = 200000,
        .permissionMode = PermissionMode::bypassPermissions,
        .trustProject = true,
        .providerFactory = [baseURL](const std::optional<std::string>& model) -> std::shared_ptr<const ModelProvider> {
            return std::make_shared<AnthropicProvider>("sk-test", model.value_or("claude-sonnet-4-5"), baseURL,
                std::nullopt, false, std::make_shared<HTTPClient>());
        },
        .sandbox = SandboxConfig { .enabled = false },
        .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
        .approveMCPServer = [](const std::string&, const MCPServerConfig&, std::stop_token) { return true; },
    });
    auto engine = CodeEngine::start(std::move(configuration), std::nullopt);
    std::optional<ContextUsage> report;
    // Keeps the usage from the latest ContextReport event the turn emits.
    engine->send("Hello.", [&](const AgentEvent& event) {
        if (auto* context = event.as<AgentEvent::ContextReport>())
            report = context->usage;
    });
    engine->shutdown();
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->breakdown);

    auto slices = ContextSlices::from(ContextMeter::from(*report));
    EXPECT_EQ(slices.window, 200000);
    // 160000 is 80% of the 200000 window.
    EXPECT_EQ(slices.compactAt, 160000);
    EXPECT_GE(slices.used, 190000); // what the service reported for the request
    EXPECT_LE(slices.used, slices.window);
    // Adding half the window before dividing rounds half up, and the result is capped at 100. For
    // example, used 190000 gives (19000000 + 100000) / 200000 = 95.
    EXPECT_EQ(slices.percent, std::min<std::int64_t>(100, (slices.used * 100 + 100000) / 200000));
    // The three shares split the used tokens exactly, and free takes the rest of the window.
    EXPECT_EQ(slices.system + slices.tools + slices.conversation, slices.used);
    EXPECT_EQ(slices.used + slices.free, slices.window);
    EXPECT_EQ(slices.cached, 40000);
    // The engine's estimates weigh the shares: every one of them is there.
    EXPECT_GT(slices.system, 0);
    EXPECT_GT(slices.tools, 0);
    EXPECT_GT(slices.conversation, 0);
    // The four shares of the card add to exactly 100 even after rounding.
    auto shares = InspectorFormat::percentages({ slices.system, slices.tools, slices.conversation, slices.free });
    EXPECT_EQ(std::accumulate(shares.begin(), shares.end(), std::int64_t { 0 }), 100);
    EXPECT_EQ(ContextMeter::shortText(slices.window), "200k");
}

} // namespace
} // namespace zephra
