#include "ZephraModelKit/ModelReplyStream.h"

#include "Peers/StandInServer.h"
#include "ZephraModelKit/ProviderError.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Each line of the body becomes a text event, the end a stop event. Notes the
// thread of every piece it decodes; fails on the line `failOn`.
class LineDecoder final : public ModelReplyDecoder {
public:
    explicit LineDecoder(std::shared_ptr<std::vector<std::thread::id>> threads, std::string failOn = {})
        : m_threads(std::move(threads))
        , m_failOn(std::move(failOn))
    {
    }

    bool feed(std::string_view bytes, ValueQueue<ModelEvent>& events, bool /*knownUTF8*/) override
    {
        m_threads->push_back(std::this_thread::get_id());
        m_lines.feed(bytes, [&](std::string_view line) {
            if (!m_failOn.empty() && line == m_failOn)
                throw std::runtime_error("cannot decode " + m_failOn);
            events.push_back(ModelEvent::text(std::string(line)));
            return true;
        });
        return true;
    }

    void finish(ValueQueue<ModelEvent>& events) override { events.push_back(ModelEvent::stop(ModelStopReason::endTurn)); }

private:
    std::shared_ptr<std::vector<std::thread::id>> m_threads;
    std::string m_failOn;
    EventStreamLines m_lines;
};

struct Outcome {
    std::vector<ModelEvent> events;
    std::optional<ProviderError> error;
};

Outcome collect(ModelEventStream& stream)
{
    Outcome outcome;
    try {
        while (auto event = stream.next())
            outcome.events.push_back(std::move(*event));
    } catch (const ProviderError& error) {
        outcome.error = error;
    }
    return outcome;
}

std::vector<ModelEvent> texts(std::initializer_list<const char*> lines, bool stop)
{
    std::vector<ModelEvent> events;
    for (const char* line : lines)
        events.push_back(ModelEvent::text(line));
    if (stop)
        events.push_back(ModelEvent::stop(ModelStopReason::endTurn));
    return events;
}

class ModelReplyStreamTest : public ::testing::Test {
protected:
    ProviderReplyOpener opener()
    {
        return [this](std::stop_token token) {
            return client->send(HTTPRequest(*URL::parse(server.baseURL() + "reply"), "POST"), token);
        };
    }

    void enqueue(std::vector<std::string> chunks, bool drop = false)
    {
        ScriptedReply reply;
        reply.chunks = std::move(chunks);
        reply.pauseBetweenChunks = 0.02; // several network reads
        reply.dropAfterChunks = drop;
        server.enqueue("/reply", std::move(reply));
    }

    StandInServer server;
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
    std::shared_ptr<std::vector<std::thread::id>> threads = std::make_shared<std::vector<std::thread::id>>();
};

} // namespace

TEST_F(ModelReplyStreamTest, TheRequestGoesOutAtOnceAndTheBodyIsDecodedOnTheReadersThread)
{
    enqueue({ "a\n", "b\nc", "\n" });
    auto stream = startProviderStream(opener(), std::make_unique<LineDecoder>(threads));
    // Sent without anyone reading the stream yet.
    EXPECT_TRUE(server.waitForRequests(1, 30));

    Outcome outcome = collect(stream);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.events, texts({ "a", "b", "c" }, true));
    ASSERT_FALSE(threads->empty());
    for (auto thread : *threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

// A piece of the body far longer than what is decoded at once, with lines of
// odd lengths so that they straddle every cut.
TEST_F(ModelReplyStreamTest, ALongPieceIsDecodedWhole)
{
    std::string body;
    std::vector<ModelEvent> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "linha " + std::to_string(i) + std::string(i % 37, 'x');
        body += line + "\n";
        expected.push_back(ModelEvent::text(line));
    }
    expected.push_back(ModelEvent::stop(ModelStopReason::endTurn));
    enqueue({ body });
    auto stream = startProviderStream(opener(), std::make_unique<LineDecoder>(threads));
    Outcome outcome = collect(stream);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.events, expected);
}

TEST_F(ModelReplyStreamTest, FailuresEndTheStreamAfterWhatWasDecodedBeforeThem)
{
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        bool drop;
        std::string failOn;
        std::vector<ModelEvent> events;
        ProviderError::Kind kind;
    };
    const Case cases[] = {
        { "the decoder fails", { "a\n", "b\n", "c\n" }, false, "b", texts({ "a" }, false), ProviderError::Kind::network },
        { "the connection drops", { "a\n", "b\n" }, true, "", texts({ "a", "b" }, false), ProviderError::Kind::network },
    };
    for (const auto& testCase : cases) {
        enqueue(testCase.chunks, testCase.drop);
        auto stream = startProviderStream(opener(), std::make_unique<LineDecoder>(threads, testCase.failOn));
        Outcome outcome = collect(stream);
        EXPECT_EQ(outcome.events, testCase.events) << testCase.name;
        ASSERT_TRUE(outcome.error) << testCase.name;
        EXPECT_EQ(outcome.error->kind(), testCase.kind) << testCase.name;
    }

    // An opener's own ProviderError arrives unchanged.
    auto refused = ProviderError::api(529, "overloaded_error", "Overloaded", true);
    auto stream = startProviderStream([&](std::stop_token) -> std::unique_ptr<HTTPResponse> { throw refused; },
        std::make_unique<LineDecoder>(threads));
    Outcome outcome = collect(stream);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(outcome.error, refused);
}
