/*
 * Unit tests for ChatTurnRunner that swap the model for a ScriptedProvider, which replays one
 * fixed list of events per request. The `run` helper builds that provider and can install a fake
 * searcher, which records each query, throws for "falha" and otherwise returns one result. It can
 * also install a fixed clock. It then runs a single user message "oi" and keeps every update. The
 * tests check the joined text, summed credits, message layout, the search cap, the tool results
 * for bad calls, thinking time and what a failure carries.
 */
#include "ZephraChat/ChatTurnRunner.h"
#include "ZephraModelKit/ProviderError.h"

#include "ScriptedProvider.h"

#include <gtest/gtest.h>

using namespace zephra;
using chattest::ScriptedProvider;

namespace {

// Builds a web_search tool-use event whose input is an object holding only "query", the shape the
// runner validates.
ModelEvent search(std::string id, std::string query)
{
    return ModelEvent::toolUse(std::move(id), "web_search", JSONValue::object({ { "query", std::move(query) } }));
}

// Bundles the output with the provider so tests can also inspect the requests the runner actually
// sent.
struct Run {
    ChatTurnOutput output;
    std::vector<ChatTurnUpdate> updates;
    std::vector<std::string> queries;
    std::shared_ptr<ScriptedProvider> provider;
};

// The searcher captures `result` by reference. The runner that holds the searcher is local and
// ends with this function, before `result` is returned.
Run run(std::vector<ScriptedProvider::Reply> replies, bool withSearch = true, double* clock = nullptr)
{
    Run result;
    result.provider = std::make_shared<ScriptedProvider>(std::move(replies));
    ChatTurnRunner runner { result.provider, "sys", std::nullopt };
    if (withSearch)
        runner.search = [&result](const std::string& query, std::stop_token) {
            result.queries.push_back(query);
            // The "falha" query throws, so the tests cover a failed search. Its message reaches
            // the tool result as "The web search failed: sem rede".
            if (query == "falha")
                throw std::runtime_error("sem rede");
            return std::vector<WebSearchResult> { { "https://example.org", "Exemplo", "trecho", std::nullopt } };
        };
    // When a clock is given, every monotonic read returns the same value, so any thinking spans
    // zero seconds.
    if (clock)
        runner.monotonic = [clock] { return *clock; };
    result.output = runner.run({ Message::user("oi") }, std::nullopt,
        [&](const ChatTurnUpdate& update) { result.updates.push_back(update); });
    return result;
}

// Reads the tool-result block at `index`. `at` throws out_of_range for a missing block and
// std::get throws bad_variant_access for another block kind.
const ToolResultBlock& result(const Message& message, std::size_t index = 0)
{
    return std::get<ToolResultBlock>(message.content.at(index));
}

} // namespace

// A single request with text and two costs. The pieces join to "Olá mundo" and the credits sum to
// 2 + 1 = 3. web_search is listed as the first tool because `run` installs a searcher.
TEST(ChatTurnRunner, TextOnlyAnswer)
{
    auto done = run({ { { ModelEvent::text("Olá"), ModelEvent::text(" mundo"), ModelEvent::cost(2), ModelEvent::cost(1) } } });
    EXPECT_EQ(done.output.text, "Olá mundo");
    EXPECT_EQ(done.output.credits, 3);
    ASSERT_EQ(done.output.messages.size(), 1u);
    EXPECT_EQ(done.provider->requests().size(), 1u);
    EXPECT_EQ(done.provider->requests()[0].tools.at(0).name, "web_search");
    EXPECT_EQ(done.updates.back().text, "Olá mundo");
}

// The first reply mixes text, a search, more text and a history signature. The second request
// answers with "C".
TEST(ChatTurnRunner, TextAroundASearchThenASecondAnswer)
{
    auto done = run({ { { ModelEvent::text("A"), search("t1", "tempo hoje"), ModelEvent::text("B"), ModelEvent::historySignature("sig") } },
        { { ModelEvent::text("C") } } });
    // The three messages are the assistant reply, the user tool results and the final assistant
    // reply. The first keeps its blocks in stream order: "A", the tool use, then "B".
    ASSERT_EQ(done.output.messages.size(), 3u);
    const auto& first = done.output.messages[0];
    ASSERT_EQ(first.content.size(), 3u);
    EXPECT_EQ(std::get<TextBlock>(first.content[0]).text, "A");
    EXPECT_EQ(std::get<TextBlock>(first.content[2]).text, "B");
    EXPECT_EQ(first.signature, "sig");
    EXPECT_FALSE(done.output.messages[2].signature);
    // Text within one request is joined directly ("AB"). Text from separate requests is joined
    // with a blank line: "AB" + "\n\n" + "C".
    EXPECT_EQ(done.output.text, "AB\n\nC");
    EXPECT_EQ(done.queries, std::vector<std::string> { "tempo hoje" });
    EXPECT_FALSE(result(done.output.messages[1]).isError);
    EXPECT_EQ(done.updates.back().text, "AB\n\nC");
    // The query shows until the next text arrives.
    auto searching = std::find_if(done.updates.begin(), done.updates.end(), [](const auto& u) { return u.searching.has_value(); });
    ASSERT_NE(searching, done.updates.end());
    EXPECT_EQ(*searching->searching, "tempo hoje");
    EXPECT_FALSE(done.updates.back().searching);
}

// Every scripted reply asks for another search, so the turn would never end without the cap.
TEST(ChatTurnRunner, AModelThatAlwaysSearchesIsStoppedAfterFiveRequests)
{
    std::vector<ScriptedProvider::Reply> replies;
    for (int i = 0; i < 8; ++i)
        replies.push_back({ { search("t" + std::to_string(i), "consulta " + std::to_string(i)) } });
    auto done = run(replies);
    // Five requests with one call each give ten messages, alternating assistant and user. Only the
    // first three calls reach the searcher. The turn ends on a user message whose result tells the
    // model to answer now, not on an assistant reply.
    EXPECT_EQ(done.provider->requests().size(), 5u);
    EXPECT_EQ(done.queries.size(), 3u);
    ASSERT_EQ(done.output.messages.size(), 10u);
    EXPECT_EQ(done.output.messages.back().role, Role::user);
    EXPECT_EQ(result(done.output.messages.back()).content,
        "Search limit reached for this answer. Answer now with what you already found.");
}

TEST(ChatTurnRunner, ToolAnswersForBadQueriesUnknownToolsAndFailedSearches)
{
    // "ab" is too short, 401 x's are too long and "   " is blank. "  abc " is trimmed to "abc" and
    // searched, so the length is checked after trimming.
    auto done = run({ { { search("a", "ab"), search("b", std::string(401, 'x')), search("c", "   "), search("d", "  abc "),
                          search("e", "falha"), ModelEvent::toolUse("f", "calc", JSONValue::object({})) } },
        { { ModelEvent::text("ok") } } });
    const auto& results = done.output.messages.at(1);
    ASSERT_EQ(results.content.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result(results, i).content, "query must have 3 to 400 characters");
        EXPECT_TRUE(result(results, i).isError);
    }
    EXPECT_FALSE(result(results, 3).isError);
    EXPECT_EQ(result(results, 4).content, "The web search failed: sem rede");
    EXPECT_EQ(result(results, 5).content, "Unknown tool calc. Only web_search is available.");
    // Only the two queries that passed validation reach the searcher, and "abc" arrives trimmed.
    EXPECT_EQ(done.queries, (std::vector<std::string> { "abc", "falha" }));

    // Without a searcher the tools list is empty. A web_search call is still answered as an
    // unknown tool, with the same message.
    auto without = run({ { { search("a", "tempo") } }, { { ModelEvent::text("ok") } } }, false);
    EXPECT_TRUE(without.provider->requests()[0].tools.empty());
    EXPECT_EQ(result(without.output.messages[1]).content, "Unknown tool web_search. Only web_search is available.");
}

TEST(ChatTurnRunner, ThinkingSecondsAndThinkingOnlyAnswers)
{
    double clock = 100;
    auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {
        { { ModelEvent::thinking("hm"), ModelEvent::thinking("m"), ModelEvent::text("x") } } });
    ChatTurnRunner runner { provider, "sys", std::nullopt };
    int calls = 0;
    // The first clock read gives 100 and every later one gives 102.7. The 2.7 elapsed seconds are
    // reported as 2, so the fraction is dropped.
    runner.monotonic = [&] { return calls++ == 0 ? 100.0 : 102.7; };
    auto output = runner.run({ Message::user("oi") }, std::nullopt, [](const ChatTurnUpdate&) {});
    EXPECT_EQ(output.thinkingSeconds, 2);
    // Thinking pieces join without a separator: "hm" + "m" = "hmm".
    EXPECT_EQ(output.thinking, "hmm");

    // A reply with only thinking yields no message. With the fixed clock it still reports a
    // thinking time of 0, not an unset one.
    auto thinkingOnly = run({ { { ModelEvent::thinking("só pensando") } } }, true, &clock);
    EXPECT_TRUE(thinkingOnly.output.messages.empty());
    EXPECT_EQ(thinkingOnly.output.thinkingSeconds, 0);
    // With no thinking at all, thinkingSeconds stays unset.
    auto none = run({ { { ModelEvent::text("x") } } });
    EXPECT_FALSE(none.output.thinkingSeconds);
}

TEST(ChatTurnRunner, FailuresCarryWhatWasProduced)
{
    auto failure = std::make_exception_ptr(ProviderError::network("caiu"));
    try {
        // The first request completes with text and a search. The second streams "meio" and then
        // fails.
        run({ { { ModelEvent::text("A"), search("t", "tempo hoje") } }, { { ModelEvent::text("meio") }, failure } });
        FAIL();
    } catch (const ChatTurnFailure& turn) {
        // The partial keeps only the completed first request: the assistant message plus its tool
        // results. Its text is "A", without "meio" from the failed request.
        EXPECT_EQ(turn.partial.messages.size(), 2u);
        EXPECT_EQ(turn.partial.text, "A");
    }
    // When the very first request fails, the ProviderError itself escapes even though "nada" had
    // streamed.
    EXPECT_THROW(run({ { { ModelEvent::text("nada") }, failure } }), ProviderError);
}
