#include "AgentTestDoubles.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

namespace stand_in = testing::anthropic;
using testing::StandInServer;

TEST(AgentLoopEndToEnd, AToolResultTravelsBackToTheAnthropicStandIn)
{
    testing::StandInServer server;
    stand_in::Reply first;
    first.blocks = { stand_in::Block::text({ "Reading ", "it." }),
        stand_in::Block::toolUse("toolu_01", "Read", JSONValue::object({ { "file_path", "notes.txt" } })) };
    first.stopReason = "tool_use";
    stand_in::Reply second;
    second.blocks = { stand_in::Block::text({ "The note says ", "hello." }) };
    server.enqueue(stand_in::messagesPath, stand_in::streamed(first));
    server.enqueue(stand_in::messagesPath, stand_in::streamed(second));

    auto provider = std::make_shared<AnthropicProvider>("sk-test", "claude-sonnet-4-5", *URL::parse(server.baseURL()),
        std::nullopt, false, std::make_shared<HTTPClient>());
    testing::LoopSetup setup;
    setup.tools = { testing::tool("Read", true, [](const JSONValue& input, const ToolContext& context, std::stop_token) {
        return ToolOutput("contents of " + context.resolve(*input["file_path"]->stringValue()), false);
    }) };
    auto configuration = setup.configuration();
    configuration.provider = provider;
    testing::EventLog log;
    auto result = AgentLoop(std::move(configuration)).run("What does notes.txt say?", {}, log.handler());

    EXPECT_EQ(result.stopReason, AgentStopReason::completed());
    ASSERT_EQ(result.messages.size(), 4u);
    EXPECT_EQ(result.messages.back().text(), "The note says hello.");
    EXPECT_EQ(result.usage.inputTokens, 50);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto body = requests[1].json();
    auto messages = *body["messages"]->asArray();
    ASSERT_EQ(messages.size(), 3u);
    auto resultBlock = (*messages[2]["content"]->asArray())[0];
    EXPECT_EQ(resultBlock["type"], JSONValue("tool_result"));
    EXPECT_EQ(resultBlock["tool_use_id"], JSONValue("toolu_01"));
    EXPECT_EQ(resultBlock["content"], JSONValue("contents of /tmp/zephra-agent-project/notes.txt"));
    auto tools = *body["tools"]->asArray();
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["name"], JSONValue("Read"));
}

} // namespace
} // namespace zephra
