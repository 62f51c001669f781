// A chat turn against the service stand-in: the gateway's model stream and
// its search route between requests.
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChat/ChatTurnRunner.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"
#include "ZephraModelKit/Service/ZephraSearch.h"

#include "EventLoop.h"
#include "Peers/ScratchFolder.h"
#include "Peers/ZephraServiceStandIn.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;
using chattest::runUntil;

namespace {

// Both model turns are queued on this route; the search uses its own route.
const std::string messagesPath = "/api/v1/agent/messages";

struct GatewayTurnTest : ::testing::Test {
    ZephraServiceStandIn service;
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
    // Returns the same token whatever its flag and stop token, so token handling cannot change the
    // outcome.
    AccessTokenProvider tokens = [](bool, std::stop_token) { return std::string("token-1"); };

    // Each provider is bound to one chat id, which lets the store test pass each conversation's id
    // through.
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
    // The first response streams text, a web_search tool use with its query, a cost of 2 and a
    // tool_use stop. That stop makes the runner search and send a second request.
    service.server().enqueue(messagesPath,
        gateway::streamed({ gateway::textDelta("Vou procurar. "),
            gateway::toolUse("tu-1", "web_search", JSONValue::object({ { "query", "clima em Lisboa" } })), gateway::cost(2),
            gateway::messageStop("tool_use") }));
    // The second response answers with a cost of 1 and a plain stop, which ends the turn.
    service.server().enqueue(messagesPath,
        gateway::streamed({ gateway::textDelta("Está sol."), gateway::cost(1), gateway::messageStop() }));
    ChatTurnRunner runner { provider(), "sys", search() };
    std::vector<ChatTurnUpdate> updates;
    auto output = runner.run({ Message::user("Como está o tempo?") }, std::nullopt,
        [&](const ChatTurnUpdate& update) { updates.push_back(update); });
    // The texts of the two requests are joined with a blank line.
    EXPECT_EQ(output.text, "Vou procurar. \n\nEstá sol.");
    // Credits add up across requests: 2 + 1 = 3.
    EXPECT_EQ(output.credits, 3);
    // Three messages: the assistant's tool use, the user message carrying its result, and the
    // final answer.
    ASSERT_EQ(output.messages.size(), 3u);
    const auto& result = std::get<ToolResultBlock>(output.messages[1].content.at(0));
    EXPECT_FALSE(result.isError) << result.content;
    // Exactly one search was made, and it used the query the model asked for.
    EXPECT_EQ(service.requests("/api/v1/agent/search").size(), 1u);
    EXPECT_EQ(service.requests("/api/v1/agent/search")[0].json()["query"]->stringValue(), "clima em Lisboa");
    // The second request carried the search back (folded history names the query).
    const auto bodies = service.requests(messagesPath);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].body.find("clima em Lisboa"), std::string::npos);
    // At least one update names the query while the search runs.
    EXPECT_TRUE(std::any_of(updates.begin(), updates.end(), [](const auto& u) { return u.searching == "clima em Lisboa"; }));
}

TEST_F(GatewayTurnTest, AnAccountWithoutCreditsGetsItsMessageBack)
{
    // With no credits the turn is refused, and the store must withdraw the message just as it does
    // with a 402 from a scripted provider.
    service.setCredits(0);
    ScratchFolder scratch;
    auto local = std::make_shared<ChatLocalStore>(scratch / "chats", [](const std::string&) {});
    // The factory passes each conversation's id to the provider as its chat id.
    auto store = ChatStore::make(std::nullopt, [this](const std::string&, const std::string& id) { return provider(id); },
        search(), "zephra-pro", local);
    auto conversation = store->newConversation();
    bool done = false;
    conversation->send("Olá", {}, [&] { done = true; });
    runUntil([&] { return done; });
    EXPECT_TRUE(conversation->entries().empty());
    ASSERT_TRUE(conversation->returnedDraft());
    EXPECT_EQ(conversation->returnedDraft()->text, "Olá");
    // Nothing reaches disk for a withdrawn message.
    EXPECT_TRUE(local->rows().empty());
}
