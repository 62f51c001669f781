#include "AgentTestDoubles.h"

#include "../Shell/ShellTestSupport.h"
#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "Peers/ThreadCensus.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <gtest/gtest.h>

#include <latch>

namespace zephra {
namespace {

using namespace testing;
namespace stand_in = testing::anthropic;

// Everything that can be in flight at once is: a model stream over real HTTP
// (read by a read-only tool, as a nested agent would), other read-only runs,
// and a background job. Stopping the run and ending the owners must leave no
// thread of ours behind.
TEST(AgentLoopShutdown, StoppingAndEndingTheOwnersLeavesNoThreadBehind)
{
    StandInServer server;
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ "never", " ends" }) };
    server.enqueue(stand_in::messagesPath, stand_in::streamed(reply));
    server.enqueue(stand_in::messagesPath, stand_in::stalledAfter(reply, 4, 120));
    auto streamOnce = [&](const std::shared_ptr<AnthropicProvider>& provider, std::stop_token token) {
        ModelRequest request;
        request.messages.push_back(Message::user("hello"));
        auto stream = provider->stream(request);
        while (auto event = stream.next(token)) {
            if (event->as<ModelEvent::Text>())
                return true;
        }
        return false;
    };
    // One whole exchange first, so that the server's own threads exist before the census.
    ASSERT_TRUE(streamOnce(std::make_shared<AnthropicProvider>("sk-test", "claude-sonnet-4-5",
                               *URL::parse(server.baseURL()), 1024, false, std::make_shared<HTTPClient>()),
        {}));
    ScratchFolder scratch;
    auto before = threadsOfThisProcess();

    AgentResult result;
    {
        auto jobs = std::make_shared<BackgroundJobs>(scratch / "jobs");
        jobs->start("sleep 120", std::nullopt, "/bin/sleep", { "120" }, scratch.path(), plainEnvironment());
        auto provider = std::make_shared<AnthropicProvider>("sk-test", "claude-sonnet-4-5",
            *URL::parse(server.baseURL()), 1024, false, std::make_shared<HTTPClient>());

        std::latch inFlight(3);
        LoopSetup setup;
        setup.tools = {
            tool("Stream", true, [&](const JSONValue&, const ToolContext&, std::stop_token token) {
                ModelRequest request;
                request.messages.push_back(Message::user("hello"));
                auto stream = provider->stream(request);
                bool counted = false;
                while (auto event = stream.next(token)) {
                    if (!counted && event->as<ModelEvent::Text>()) {
                        inFlight.count_down();
                        counted = true;
                    }
                }
                return ToolOutput("ended", false);
            }),
            tool("Wait", true, [&](const JSONValue&, const ToolContext&, std::stop_token token) {
                inFlight.count_down();
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, token, [] { return false; });
                throw CancellationError();
                return ToolOutput("unreachable", false);
            }),
        };
        setup.provider->add(ScriptedResponse::toolCalls({ call("a", "Stream"), call("b", "Wait"), call("c", "Wait") }));

        std::stop_source stop;
        TaskScope runner;
        runner.spawn([&] { result = AgentLoop(setup.configuration()).run("go", {}, {}, stop.get_token()); });
        inFlight.wait();
        stop.request_stop();
        runner.wait();
        jobs->shutdown();
    }

    EXPECT_EQ(result.stopReason, AgentStopReason::cancelled());
    EXPECT_EQ(threadsAddedSince(before), 0u) << "a thread of ours outlived its owner";
}

} // namespace
} // namespace zephra
