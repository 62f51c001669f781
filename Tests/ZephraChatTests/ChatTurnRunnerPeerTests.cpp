// The chat turn against real peers on loopback: the service stand-in (the
// gateway stream, its search route) and the Anthropic stand-in, with the
// service's search between requests.
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChat/ChatTurnRunner.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"
#include "ZephraModelKit/Service/ZephraSearch.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"

#include "EventLoop.h"
#include "Peers/ScratchFolder.h"
#include "Peers/ZephraServiceStandIn.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zephra;
using namespace zephra::testing;
using chattest::runUntil;

namespace {

const std::string messagesPath = "/api/v1/agent/messages";

struct GatewayTurnTest : ::testing::Test {
    ZephraServiceStandIn service;
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
    AccessTokenProvider tokens = [](bool, std::stop_token) { return std::string("token-1"); };

    std::shared_ptr<const ModelProvider> provider(const std::string& chatID = "chat-1")
    {
        return std::make_shared<ZephraGatewayProvider>(*URL::parse(service.baseURL()), "zephra-pro", chatID, "main",
            std::nullopt, std::nullopt, std::nullopt, tokens, client, std::make_shared<HistoryTrust>());
    }
    WebSearchFunction search() { return ZephraSearch::searcher({ *URL::parse(service.baseURL()), tokens, client }); }
};

} // namespace

TEST_F(GatewayTurnTest, SearchesBetweenRequestsAndAnswers)
{
    service.server().enqueue(messagesPath,
        gateway::streamed({ gateway::textDelta("Vou procurar. "),
            gateway::toolUse("tu-1", "web_search", JSONValue::object({ { "query", "clima em Lisboa" } })), gateway::cost(2),
            gateway::messageStop("tool_use") }));
    service.server().enqueue(messagesPath,
        gateway::streamed({ gateway::textDelta("Está sol."), gateway::cost(1), gateway::messageStop() }));
    ChatTurnRunner runner { provider(), "sys", search() };
    std::vector<ChatTurnUpdate> updates;
    auto output = runner.run({ Message::user("Como está o tempo?") }, std::nullopt,
        [&](const ChatTurnUpdate& update) { updates.push_back(update); });
    EXPECT_EQ(output.text, "Vou procurar. \n\nEstá sol.");
    EXPECT_EQ(output.credits, 3);
    ASSERT_EQ(output.messages.size(), 3u);
    const auto& result = std::get<ToolResultBlock>(output.messages[1].content.at(0));
    EXPECT_FALSE(result.isError) << result.content;
    EXPECT_EQ(service.requests("/api/v1/agent/search").size(), 1u);
    EXPECT_EQ(service.requests("/api/v1/agent/search")[0].json()["query"]->stringValue(), "clima em Lisboa");
    // The second request carried the search back (folded history names the query).
    const auto bodies = service.requests(messagesPath);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].body.find("clima em Lisboa"), std::string::npos);
    EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [](const auto& u) { return u.searching == "clima em Lisboa"; }));
}

TEST_F(GatewayTurnTest, AnAccountWithoutCreditsGetsItsMessageBack)
{
    service.setCredits(0);
    ScratchFolder scratch;
    auto local = std::make_shared<ChatLocalStore>(scratch / "chats", [](const std::string&) {});
    auto store = ChatStore::make(std::nullopt, [this](const std::string&, const std::string& id) { return provider(id); },
        search(), "zephra-pro", local);
    auto conversation = store->newConversation();
    bool done = false;
    conversation->send("Olá", {}, [&] { done = true; });
    runUntil([&] { return done; });
    EXPECT_TRUE(conversation->entries().empty());
    ASSERT_TRUE(conversation->returnedDraft());
    EXPECT_EQ(conversation->returnedDraft()->text, "Olá");
    EXPECT_TRUE(local->rows().empty());
}

TEST_F(GatewayTurnTest, AnthropicProviderWithTheServiceSearchAndAStopInTheMiddle)
{
    namespace anthropic = zephra::testing::anthropic;
    StandInServer model;
    anthropic::Reply searching;
    searching.blocks = { anthropic::Block::text({ "Procurando." }),
        anthropic::Block::toolUse("toolu_1", "web_search", JSONValue::object({ { "query", "notícias de hoje" } })) };
    searching.stopReason = "tool_use";
    anthropic::Reply answer;
    answer.blocks = { anthropic::Block::text({ "Eis ", "as notícias." }) };
    model.enqueue(anthropic::messagesPath, anthropic::streamed(searching));
    model.enqueue(anthropic::messagesPath, anthropic::streamed(answer));
    auto provider = std::make_shared<AnthropicProvider>("sk-test", "claude-sonnet-4-5", *URL::parse(model.baseURL()),
        std::nullopt, false, client);
    ChatTurnRunner runner { provider, "sys", search() };
    auto output = runner.run({ Message::user("O que há de novo?") }, std::nullopt, [](const ChatTurnUpdate&) {});
    EXPECT_EQ(output.text, "Procurando.\n\nEis as notícias.");
    EXPECT_EQ(service.requests("/api/v1/agent/search").size(), 1u);
    const auto second = model.requests().at(1).json();
    EXPECT_NE(second.serialized().find("toolu_1"), std::string::npos);
    EXPECT_NE(second.serialized().find("tool_result"), std::string::npos);

    // Stopped while the model is silent: nothing was produced, so the
    // cancellation itself comes out.
    model.enqueue(anthropic::messagesPath, anthropic::stalledAfter(answer, 1, 600));
    std::stop_source stop;
    std::exception_ptr thrown;
    std::thread turn([&] {
        try {
            runner.run({ Message::user("outra") }, std::nullopt, [](const ChatTurnUpdate&) {}, stop.get_token());
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    // Stops the turn once its request has reached the stand-in (the bound is only a safety net).
    EXPECT_TRUE(model.waitForRequests(3, 60));
    stop.request_stop();
    turn.join();
    ASSERT_TRUE(thrown);
    EXPECT_THROW(std::rethrow_exception(thrown), CancellationError);
}
