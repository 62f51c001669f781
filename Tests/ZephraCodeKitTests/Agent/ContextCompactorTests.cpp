#include "AgentTestDoubles.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScriptedProvider;
using testing::ScriptedResponse;

Message assistant(std::vector<ContentBlock> blocks)
{
    return { Role::assistant, std::move(blocks), std::nullopt };
}
Message user(std::vector<ContentBlock> blocks)
{
    return { Role::user, std::move(blocks), std::nullopt };
}
ContentBlock result(std::string id, std::string content, bool isError = false)
{
    return ToolResultBlock { std::move(id), std::move(content), isError };
}
ContentBlock use(std::string id, std::string name = "Read", JSONValue input = JSONValue::object({ { "a", 1 } }))
{
    return ToolUseBlock { std::move(id), std::move(name), std::move(input) };
}

ContextCompactor::Charge ignoreCharges()
{
    return [](const TokenUsage&, std::int64_t) { };
}

TEST(ContextCompactor, EstimatesCharactersOverFourRoundedUp)
{
    EXPECT_EQ(ContextCompactor::estimatedTokens({}), 0);
    EXPECT_EQ(ContextCompactor::estimatedTokens({ Message::user("12345") }), 2);
    EXPECT_EQ(ContextCompactor::estimatedTokens({ Message::user("1234") }), 1);
    EXPECT_EQ(ContextCompactor::estimatedTokens({ Message::user("ção!") }), 1) << "characters, not bytes";
    // "Read" (4) + {"a":1} (7) + "ok" (2) = 13; ids and flags count nothing.
    EXPECT_EQ(ContextCompactor::estimatedTokens({ assistant({ use("id-long") }), user({ result("id-long", "ok", true) }) }), 4);
}

TEST(ContextCompactor, TriggerIsWindowTimesFractionCappedByCeiling)
{
    ContextCompactor plain { 200000, 0.8, 3 };
    EXPECT_EQ(plain.triggerTokens(), 160000);
    EXPECT_EQ((ContextCompactor { 200000, 0.8, 3, 300000 }).triggerTokens(), 160000);
    EXPECT_EQ((ContextCompactor { 1000000, 0.8, 3, 300000 }).triggerTokens(), 300000);

    EXPECT_TRUE(plain.needsCompactionAt(160000, std::nullopt));
    EXPECT_FALSE(plain.needsCompactionAt(159999, std::nullopt));
    EXPECT_TRUE(plain.needsCompactionAt(10, 160000));
    EXPECT_FALSE(plain.needsCompactionAt(159999, 100)) << "a smaller reported size does not lower the estimate";
    EXPECT_FALSE(plain.needsCompaction({ Message::user("short") }, std::nullopt));
}

TEST(ContextCompactor, ElisionKeepsTheThreeNewestToolResults)
{
    std::vector<Message> messages;
    for (int i = 0; i < 10; ++i)
        messages.push_back(user({ result("t" + std::to_string(i), "output " + std::to_string(i), i % 2 == 0) }));
    auto elided = ContextCompactor::elideOldToolResults(messages);
    ASSERT_EQ(elided.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const auto& block = std::get<ToolResultBlock>(elided[i].content[0]);
        EXPECT_EQ(block.toolUseId, "t" + std::to_string(i));
        EXPECT_EQ(block.isError, i % 2 == 0);
        EXPECT_EQ(block.content, i < 7 ? "[tool output elided to save context]" : "output " + std::to_string(i));
    }
}

struct CompactionCase : ::testing::Test {
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ContextCompactor compactor { 1000, 0.8, 3 }; // trigger 800

    std::vector<Message> compact(const std::vector<Message>& messages, std::optional<std::int64_t> reported = {})
    {
        return compactor.compact(messages, *provider, reported, ignoreCharges(), {});
    }
};

TEST_F(CompactionCase, SummarisesTurnsBeyondTheRecentOnes)
{
    provider->add(ScriptedResponse::text("  the summary \n"));
    std::vector<Message> messages;
    for (int i = 1; i <= 4; ++i) {
        messages.push_back(Message::user("prompt " + std::to_string(i)));
        messages.push_back(assistant({ TextBlock { "reply " + std::to_string(i) } }));
    }
    auto compacted = compact(messages);
    ASSERT_EQ(compacted.size(), 6u);
    ASSERT_EQ(compacted[0].content.size(), 2u);
    EXPECT_EQ(std::get<TextBlock>(compacted[0].content[0]).text,
        std::string(ContextCompactor::continuationHeader) + "the summary\n\n");
    EXPECT_EQ(std::get<TextBlock>(compacted[0].content[1]).text, "prompt 2");
    EXPECT_EQ(compacted.back(), messages.back());

    auto request = provider->requests().at(0);
    EXPECT_TRUE(request.tools.empty());
    EXPECT_EQ(request.effort, std::nullopt);
    ASSERT_EQ(request.messages.size(), 3u) << "prompt, reply and the instruction as a message of its own";
    EXPECT_TRUE(request.messages[2].text().starts_with("Write a summary of the conversation so far"));
}

TEST_F(CompactionCase, KeepingZeroTurnsKeepsTheLastOne)
{
    compactor.keepRecentTurns = 0;
    provider->add(ScriptedResponse::text("s"));
    auto compacted = compact({ Message::user("a"), assistant({ TextBlock { "b" } }), Message::user("c") });
    ASSERT_EQ(compacted.size(), 1u);
    EXPECT_EQ(compacted[0].content.size(), 2u);
}

TEST_F(CompactionCase, FewTurnsGoToElisionWithoutARequestWhenThatIsEnough)
{
    std::vector<Message> messages { Message::user("do it") };
    for (int i = 0; i < 5; ++i) {
        messages.push_back(assistant({ use("c" + std::to_string(i)) }));
        messages.push_back(user({ result("c" + std::to_string(i), i < 2 ? std::string(3000, 'x') : "ok") }));
    }
    auto compacted = compact(messages);
    EXPECT_EQ(provider->requestCount(), 0u);
    EXPECT_EQ(compacted, ContextCompactor::elideOldToolResults(messages));
}

TEST_F(CompactionCase, OneTurnWithFewRepliesComesBackUnchanged)
{
    std::string big(4000, 'x');
    std::vector<Message> messages { Message::user(big), assistant({ use("c1") }), user({ result("c1", big) }),
        assistant({ TextBlock { "done" } }) };
    EXPECT_EQ(compact(messages), messages);
    EXPECT_EQ(provider->requestCount(), 0u);
}

TEST_F(CompactionCase, WithinATurnSummarisesBeforeTheThirdLastReply)
{
    compactor.contextWindow = 1700; // the older part fits one summary request, the elided history not the trigger
    provider->add(ScriptedResponse::text("summary"));
    std::string big(2000, 'x');
    std::vector<Message> messages { Message::user("fix the bug") };
    for (int i = 0; i < 5; ++i) {
        messages.push_back(assistant({ TextBlock { "step" }, use("c" + std::to_string(i)) }));
        messages.push_back(user({ result("c" + std::to_string(i), big) }));
    }
    auto compacted = compact(messages);
    // [header message] + third-last assistant reply and everything after it.
    ASSERT_EQ(compacted.size(), 7u);
    EXPECT_EQ(compacted[0].text(), std::string(ContextCompactor::continuationHeader)
            + "summary\n\nThe user's request in this turn was:\nfix the bug");
    EXPECT_EQ(compacted[1], messages[5]);
    EXPECT_EQ(std::get<ToolResultBlock>(compacted[2].content[0]).content, big) << "retained results stay whole";

    auto request = provider->requests().at(0);
    ASSERT_EQ(request.messages.size(), 5u);
    EXPECT_EQ(request.messages[1].text(), "step[Called Read with input: {\"a\":1}]");
    ASSERT_EQ(request.messages[2].content.size(), 1u);
    EXPECT_EQ(request.messages[2].text(), "[Tool result: " + big + "]");
    ASSERT_EQ(request.messages[4].content.size(), 2u) << "the instruction closes the last user message";
}

TEST_F(CompactionCase, ALongRequestIsLeftOutOfTheHeader)
{
    provider->add(ScriptedResponse::text("first part"));
    provider->add(ScriptedResponse::text("summary"));
    std::vector<Message> messages { Message::user(std::string(9000, 'r')) };
    for (int i = 0; i < 5; ++i) {
        messages.push_back(assistant({ use("c" + std::to_string(i)) }));
        messages.push_back(user({ result("c" + std::to_string(i), std::string(1000, 'x')) }));
    }
    EXPECT_EQ(compact(messages)[0].text(), std::string(ContextCompactor::continuationHeader) + "summary");
}

TEST_F(CompactionCase, UnusableSummariesFail)
{
    struct Case {
        ScriptedResponse reply;
        std::optional<CompactionError::Kind> expected;
    };
    std::vector<Case> cases;
    cases.push_back({ ScriptedResponse::text(" \n \n"), CompactionError::Kind::emptySummary });
    cases.push_back({ { { ModelEvent::text("no stop") } }, CompactionError::Kind::incompleteSummary });
    cases.push_back({ ScriptedResponse::text("cut", ModelStopReason::maxTokens), CompactionError::Kind::incompleteSummary });
    cases.push_back({ ScriptedResponse::text("fine", ModelStopReason::toolUse), std::nullopt });
    std::vector<Message> messages;
    for (int i = 0; i < 5; ++i) {
        messages.push_back(Message::user("p"));
        messages.push_back(assistant({ TextBlock { "r" } }));
    }
    for (auto& c : cases) {
        provider->add(c.reply);
        if (!c.expected) {
            EXPECT_NO_THROW(compact(messages));
            continue;
        }
        try {
            compact(messages);
            ADD_FAILURE() << "expected a compaction error";
        } catch (const CompactionError& error) {
            EXPECT_EQ(error.kind(), *c.expected);
        }
    }
    EXPECT_STREQ(CompactionError(CompactionError::Kind::emptySummary).what(), "the model returned an empty summary");
}

TEST_F(CompactionCase, ProviderErrorsAndCancellationPassThrough)
{
    std::vector<Message> messages;
    for (int i = 0; i < 5; ++i) {
        messages.push_back(Message::user("p"));
        messages.push_back(assistant({ TextBlock { "r" } }));
    }
    provider->add({ {}, std::make_exception_ptr(ProviderError::network("down")), false });
    EXPECT_THROW(compact(messages), ProviderError);

    provider->add(ScriptedResponse::text("done"));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(compactor.compact(messages, *provider, std::nullopt, ignoreCharges(), stop.get_token()), CancellationError);
}

TEST_F(CompactionCase, ChargesEachUsageAndCostInStreamOrder)
{
    TokenUsage first { 1, 2, 0, 0 };
    TokenUsage second { 3, 4, 0, 0 };
    provider->add({ { ModelEvent::usage(first), ModelEvent::text("s"), ModelEvent::usage(second), ModelEvent::cost(7),
        ModelEvent::stop(ModelStopReason::endTurn) } });
    std::vector<std::pair<TokenUsage, std::int64_t>> charges;
    std::vector<Message> messages;
    for (int i = 0; i < 5; ++i) {
        messages.push_back(Message::user("p"));
        messages.push_back(assistant({ TextBlock { "r" } }));
    }
    compactor.compact(messages, *provider, std::nullopt,
        [&](const TokenUsage& usage, std::int64_t credits) { charges.emplace_back(usage, credits); }, {});
    ASSERT_EQ(charges.size(), 3u);
    EXPECT_EQ(charges[0], std::make_pair(first, std::int64_t(0)));
    EXPECT_EQ(charges[1], std::make_pair(second, std::int64_t(0)));
    EXPECT_EQ(charges[2], std::make_pair(TokenUsage {}, std::int64_t(7)));
}

std::int64_t requestTokens(const ModelRequest& request)
{
    std::int64_t weight = ContextCompactor::characterWeight(Message::user(request.system));
    for (const auto& message : request.messages)
        weight += ContextCompactor::characterWeight(message);
    return ContextCompactor::tokensFromWeight(weight);
}

TEST_F(CompactionCase, AHistoryPastTheWindowIsSummarisedInPiecesThatFit)
{
    int replies = 0;
    provider->setResponder([&](const ModelRequest&) { return ScriptedResponse::text("summary " + std::to_string(++replies)); });
    std::vector<Message> messages;
    for (int i = 0; i < 8; ++i) {
        messages.push_back(Message::user("prompt " + std::to_string(i) + std::string(900, 'p')));
        messages.push_back(assistant({ TextBlock { std::string(900, 'r') } }));
    }
    auto compacted = compact(messages);

    auto requests = provider->requests();
    ASSERT_GE(requests.size(), 3u);
    for (const auto& request : requests)
        EXPECT_LE(requestTokens(request), compactor.triggerTokens());
    EXPECT_TRUE(requests[0].messages[0].text().starts_with("prompt 0")) << "oldest first, nothing left out";
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].messages[0].text().starts_with(
            "Summary of the earlier part of this conversation:\n\nsummary " + std::to_string(i)))
            << "each request folds in the summary so far";
    }
    EXPECT_EQ(compacted[0].content.size(), 2u);
    EXPECT_EQ(std::get<TextBlock>(compacted[0].content[0]).text,
        std::string(ContextCompactor::continuationHeader) + "summary " + std::to_string(requests.size()) + "\n\n");
}

TEST_F(CompactionCase, TheOldestMessagesBeyondWhatTheRequestsCarryAreLeftOutAndSaidSo)
{
    provider->setResponder([](const ModelRequest&) { return ScriptedResponse::text("s"); });
    std::vector<Message> messages;
    for (int i = 0; i < 200; ++i) {
        messages.push_back(Message::user("prompt " + std::to_string(i) + std::string(900, 'p')));
        messages.push_back(assistant({ TextBlock { std::string(900, 'r') } }));
    }
    auto compacted = compact(messages);

    auto requests = provider->requests();
    EXPECT_LE(requests.size(), 8u) << "a bounded number of requests, not one per window of history";
    auto first = requests.at(0).messages.at(0).text();
    EXPECT_TRUE(first.starts_with("The ")) << first.substr(0, 80);
    EXPECT_NE(first.find("oldest messages of this conversation are left out"), std::string::npos);
    auto summary = std::get<TextBlock>(compacted[0].content[0]).text;
    EXPECT_NE(summary.find("oldest messages were too long to summarise and are left out"), std::string::npos);
    EXPECT_EQ(compacted.size(), 6u) << "the three recent turns are kept whole";
}

TEST_F(CompactionCase, AMessageLargerThanTheWindowIsCutInTheMiddle)
{
    provider->setResponder([](const ModelRequest&) { return ScriptedResponse::text("s"); });
    std::string huge = "HEAD" + std::string(100000, 'm') + "TAIL";
    std::vector<Message> messages { Message::user("go"), assistant({ use("c1") }), user({ result("c1", huge) }) };
    for (int i = 0; i < 3; ++i) {
        messages.push_back(Message::user("p"));
        messages.push_back(assistant({ TextBlock { "r" } }));
    }
    compact(messages);

    auto requests = provider->requests();
    ASSERT_FALSE(requests.empty());
    bool found = false;
    for (const auto& request : requests) {
        EXPECT_LE(requestTokens(request), compactor.triggerTokens());
        for (const auto& message : request.messages) {
            auto text = message.text();
            if (text.find("[Tool result: HEAD") != std::string::npos) {
                found = true;
                EXPECT_NE(text.find("TAIL]"), std::string::npos);
                EXPECT_NE(text.find(" characters left out …]"), std::string::npos);
            }
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace zephra
