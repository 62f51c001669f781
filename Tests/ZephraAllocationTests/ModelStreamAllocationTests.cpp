#include "AllocationCount.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/ZephraServiceStandIn.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Pieces long enough that each text event owns heap memory.
std::vector<std::string> pieces(std::size_t count)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back("pedaço " + std::to_string(i) + " de um texto longo o bastante para o heap");
    return out;
}

} // namespace

// Each event of a model stream is made on the thread that reads the stream,
// which then frees it: a producer thread would leave the reader allocating
// almost nothing per event and freeing what another thread allocated.
TEST(ModelStreamAllocation, EventsAreMadeOnTheReadersThread)
{
    constexpr std::size_t count = 400;
    const auto texts = pieces(count);
    ZephraServiceStandIn service;
    StandInServer anthropicServer;
    // Ends before the servers, which otherwise wait for its idle connections.
    auto client = std::make_shared<HTTPClient>();

    std::vector<std::string> lines;
    for (const auto& text : texts)
        lines.push_back(gateway::textDelta(text));
    lines.push_back(gateway::messageStop());
    service.server().enqueue("/api/v1/agent/messages", gateway::streamed(lines));
    ZephraGatewayProvider gatewayProvider(*URL::parse(service.baseURL()), "zephra-pro", "session-1", "main",
        std::nullopt, std::nullopt, std::nullopt, [](bool, std::stop_token) { return std::string("token-1"); },
        client, nullptr, [](const HTTPCallEvent&) {});

    anthropic::Reply reply;
    reply.blocks.push_back(anthropic::Block::text(texts));
    anthropicServer.enqueue(anthropic::messagesPath, anthropic::streamed(reply));
    AnthropicProvider anthropicProvider("key", "claude-sonnet-4-5", *URL::parse(anthropicServer.baseURL()),
        std::nullopt, false, client);

    const std::pair<const char*, const ModelProvider*> providers[] = {
        { "gateway", &gatewayProvider },
        { "anthropic", &anthropicProvider },
    };
    for (auto [name, provider] : providers) {
        SCOPED_TRACE(name);
        ModelRequest request;
        request.messages = { Message::user("Olá") };
        auto stream = provider->stream(request);
        // Compared in place: a copy would allocate on this thread too.
        std::size_t received = 0;
        std::size_t before = allocationsOnThisThread();
        while (auto event = stream.next()) {
            if (auto text = event->as<ModelEvent::Text>()) {
                ASSERT_LT(received, count);
                EXPECT_EQ(text->text, texts[received]);
                ++received;
            }
        }
        std::size_t made = allocationsOnThisThread() - before;
        EXPECT_EQ(received, count);
        EXPECT_GE(made, count) << "the reader's thread allocated too little to have made the events";
    }
}
