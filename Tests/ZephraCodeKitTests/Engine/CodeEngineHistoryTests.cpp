// The session's history is lent to each turn, not copied: what other threads
// read while a turn runs, what a turn that throws leaves behind, and the
// result that shares the history.
#include "EngineTestSupport.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"

#include <gtest/gtest.h>

#include <thread>

namespace zephra {
namespace {

using testing::EngineHarness;
using testing::Latch;
using testing::ScriptedResponse;
using testing::texts;
using testing::writeText;

// Six questions and answers, long enough that a window of 400 tokens must
// compact them.
std::vector<Message> sixTurns()
{
    std::vector<Message> history;
    for (int n = 0; n < 6; ++n) {
        history.push_back(Message::user("question " + std::to_string(n) + " " + std::string(300, 'q')));
        history.push_back(Message { Role::assistant,
            { TextBlock { "answer " + std::to_string(n) + " " + std::string(300, 'a') } }, std::nullopt });
    }
    return history;
}

struct StoredSession {
    std::string id;
    std::vector<Message> history;
};

StoredSession storeSixTurns(const EngineHarness& harness)
{
    auto store = harness.store();
    StoredSession session { store.create(), sixTurns() };
    store.append(session.history, session.id);
    return session;
}

// The prompt reads a file, then the model answers; a summary request (one
// that ends with neither the prompt nor a tool result) gets a summary.
// `arrive` is called at the turn's own requests.
void scriptReadThenAnswer(EngineHarness& harness, const std::string& prompt, std::function<void()> arrive = {})
{
    auto facts = (harness.project / "facts.txt").string();
    writeText(harness.project / "facts.txt", "facts\n");
    harness.provider->setResponder([facts, prompt, arrive](const ModelRequest& request) {
        const auto& last = request.messages.back();
        bool toolResult = std::holds_alternative<ToolResultBlock>(last.content.front());
        if (!toolResult && last.text().find(prompt) == std::string::npos)
            return ScriptedResponse::text("The user asked six questions.");
        if (arrive)
            arrive();
        if (toolResult)
            return ScriptedResponse::text("Answered.");
        return ScriptedResponse::toolCalls({ testing::call("r1", "Read", JSONValue::object({ { "file_path", facts } })) });
    });
}

TEST(CodeEngineHistory, AReaderDuringATurnSeesTheHistoryBeforeIt)
{
    struct Case {
        const char* name;
        std::int64_t window;
    };
    const Case cases[] = {
        { "appending", 200000 },
        { "compacting first", 400 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        auto session = storeSixTurns(harness);
        // Held at the turn's first request (the history lent to it) and at
        // the second (after a tool round was saved).
        Latch first;
        Latch second;
        int arrivals = 0;
        Latch* latches[] = { &first, &second };
        scriptReadThenAnswer(harness, "question 6", [&] {
            if (arrivals < 2)
                latches[arrivals++]->arrive();
        });
        auto engine = harness.start(session.id, [&](EngineConfiguration& configuration) {
            configuration.contextWindow = c.window;
        });
        auto tokensBefore = engine->contextUsage().tokens;
        EXPECT_EQ(tokensBefore, ContextCompactor::estimatedTokens(session.history));

        std::thread turn([&] { engine->send("question 6"); });
        for (auto* latch : latches) {
            latch->waitForArrival();
            EXPECT_EQ(engine->messages(), session.history);
            EXPECT_EQ(engine->contextUsage().tokens, tokensBefore);
            latch->open();
        }
        turn.join();

        auto after = engine->messages();
        EXPECT_EQ(texts(after).back(), "Answered.");
        EXPECT_EQ(harness.store().load(session.id).messages, after);
        EXPECT_EQ(engine->contextUsage().tokens, ContextCompactor::estimatedTokens(after));
    }
}

// The host's event handler throws while the turn runs: the history and the
// file are left as the turn last saved them, and the next turn goes on from
// there with the file and the memory agreeing.
TEST(CodeEngineHistory, ATurnThatThrowsLeavesTheHistoryAsLastSaved)
{
    struct Case {
        const char* name;
        std::int64_t window;
        // Which event throws: the n-th (from 1) of its kind.
        bool onToolResult;
        int contextUsageNumber;
        // What stays of the turn after the six stored turns.
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        { "after the first reply", 200000, false, 1, { "question 6" } },
        { "at the tool's result, before its round is saved", 200000, true, 0, { "question 6" } },
        { "after the saved tool round", 200000, false, 2, { "question 6", "", "" } },
        // The compaction replaced the history in the turn but was not saved:
        // the history before it comes back whole.
        { "after a compaction not yet saved", 400, false, 1, { "question 6" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        auto session = storeSixTurns(harness);
        scriptReadThenAnswer(harness, "question 6");
        auto engine = harness.start(session.id, [&](EngineConfiguration& configuration) {
            configuration.contextWindow = c.window;
        });
        int contextUsages = 0;
        bool compacted = false;
        EXPECT_THROW(engine->send("question 6",
                         [&](const AgentEvent& event) {
                             if (event.as<AgentEvent::Compacted>())
                                 compacted = true;
                             if (c.onToolResult && event.as<AgentEvent::ToolResult>())
                                 throw std::runtime_error("host failed");
                             if (event.as<AgentEvent::ContextReport>() && ++contextUsages == c.contextUsageNumber)
                                 throw std::runtime_error("host failed");
                         }),
            std::runtime_error);
        EXPECT_EQ(compacted, c.window < 1000);

        auto expected = session.history;
        auto history = engine->messages();
        ASSERT_EQ(history.size(), expected.size() + c.kept.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), history.begin()));
        for (std::size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(history[expected.size() + i].text(), c.kept[i]) << i;
        EXPECT_EQ(harness.store().load(session.id).messages, history);
        EXPECT_EQ(engine->contextUsage().tokens, ContextCompactor::estimatedTokens(history));

        harness.provider->setResponder([](const ModelRequest&) { return ScriptedResponse::text("Again."); });
        engine->send("once more");
        EXPECT_EQ(texts(engine->messages()).back(), "Again.");
        EXPECT_EQ(harness.store().load(session.id).messages, engine->messages());
    }
}

TEST(CodeEngineHistory, TheResultSharesTheHistoryAndNeverChangesAfterwards)
{
    EngineHarness harness;
    harness.provider->add(ScriptedResponse::text("one"));
    harness.provider->add(ScriptedResponse::text("two"));
    auto engine = harness.start();
    auto first = engine->send("first");
    EXPECT_EQ(first.messages, engine->messages());

    // Kept by the host while the next turn changes the history.
    auto second = engine->send("second");
    EXPECT_EQ(texts(first.messages), (std::vector<std::string> { "first", "one" }));
    EXPECT_EQ(texts(second.messages), (std::vector<std::string> { "first", "one", "second", "two" }));
    EXPECT_EQ(second.messages, engine->messages());
}

} // namespace
} // namespace zephra
