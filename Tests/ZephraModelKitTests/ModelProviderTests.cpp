#include "ZephraModelKit/ModelProvider.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(ReasoningEffort, TextLabelsAndOrder)
{
    std::vector<std::string_view> texts;
    for (auto effort : allReasoningEfforts)
        texts.push_back(toText(effort));
    EXPECT_EQ(texts, (std::vector<std::string_view> { "low", "medium", "high", "xhigh", "max" }));
    EXPECT_EQ(reasoningEffortFromText("xhigh"), ReasoningEffort::xhigh);
    for (auto text : { "XHIGH", "extreme", "" })
        EXPECT_FALSE(reasoningEffortFromText(text)) << text;
    EXPECT_EQ(label(ReasoningEffort::xhigh), "Muito alto");
    EXPECT_EQ(label(ReasoningEffort::max), "Máximo");
}

TEST(ModelTypes, UsageAddsFieldByField)
{
    EXPECT_EQ((TokenUsage { 1, 2, 3, 4 } + TokenUsage { 10, 20, 30, 40 }), (TokenUsage { 11, 22, 33, 44 }));
    // Near the limits the sum saturates instead of overflowing.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    TokenUsage huge { max - 1, 9000000000000000000, min + 1, 5 };
    TokenUsage sum = huge + TokenUsage { 2, 9000000000000000000, -2, max };
    EXPECT_EQ(sum, (TokenUsage { max, max, min, max }));
}

TEST(ModelTypes, RequestsGetDistinctIdsAndEventsCompareByCaseAndPayload)
{
    ModelRequest first;
    ModelRequest second;
    EXPECT_NE(first.id, second.id);

    EXPECT_NE(ModelEvent::text("a"), ModelEvent::thinking("a"));
    EXPECT_NE(ModelEvent::toolUse("1", "Read", JSONValue::object({ { "path", "a" } })),
        ModelEvent::toolUse("1", "Read", JSONValue::object({ { "path", "b" } })));
    EXPECT_EQ(ModelEvent::toolUse("1", "Read", JSONValue::object({ { "a", 1 }, { "b", 2 } })),
        ModelEvent::toolUse("1", "Read", JSONValue::object({ { "b", 2 }, { "a", 1.0 } })));
    EXPECT_TRUE(ModelEvent::toolUse("1", "x", nullptr).isContent());
    EXPECT_FALSE(ModelEvent::stop(ModelStopReason::endTurn).isContent());
}
