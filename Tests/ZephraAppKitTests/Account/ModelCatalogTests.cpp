/*
 * Pins the catalogue as shipped: its row count, unique ids and gateway ids, weights from 1 to 4,
 * the ":free" suffix on free rows, context-window lookups, and which model is chosen as the
 * classifier.
 */
#include "ZephraAppKit/Account/ModelCatalog.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zephra {
namespace {

TEST(ModelCatalog, TheTableAsShipped)
{
    auto rows = ModelCatalog::agentModels();
    ASSERT_EQ(rows.size(), 29u);
    EXPECT_EQ(rows.front().id, "claude-sonnet-5");
    EXPECT_EQ(rows.back().gatewayID, "cohere/north-mini-code:free");
    std::set<std::string_view> ids, gateways;
    int free = 0;
    for (const auto& row : rows) {
        ids.insert(row.id);
        gateways.insert(row.gatewayID);
        // Weights must stay in the closed range 1 to 4.
        EXPECT_GE(row.weight, 1);
        EXPECT_LE(row.weight, 4);
        EXPECT_FALSE(row.label.empty() || row.provider.empty() || row.group.empty());
        free += row.isFree;
        if (row.isFree) {
            // Every free row's gateway id must end in ":free".
            EXPECT_TRUE(row.gatewayID.ends_with(":free")) << row.id;
        }
    }
    EXPECT_EQ(ids.size(), 29u);
    EXPECT_EQ(gateways.size(), 29u);
    EXPECT_EQ(free, 2);
}

TEST(ModelCatalog, ContextWindows)
{
    struct Case {
        const char* model;
        std::optional<std::int64_t> window;
    } cases[] = {
        { "claude-sonnet-5", 1000000 },
        { "anthropic/claude-sonnet-5", 1000000 },
        { "mistral-medium-3.5", 262144 },
        { "x-ai/grok-4.7", 500000 },
        { "gemini-3.1-pro", 1048576 },
        { "google/gemini-3.1-pro-preview", 1048576 },
        { "google/gemini-3.1-pro", std::nullopt },
        { "claude-haiku-5.5", std::nullopt },
        { "Claude-sonnet-5", std::nullopt },
        { " claude-sonnet-5", std::nullopt },
        { "unknown", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelCatalog::contextWindow(c.model), c.window) << c.model;
}

TEST(ModelCatalog, ClassifierModel)
{
    EXPECT_EQ(ModelCatalog::autoClassifierModelID(), "gpt-6-luna");
    std::vector<CatalogModel> rows(ModelCatalog::agentModels().begin(), ModelCatalog::agentModels().end());
    // Removes the fourth row, the default classifier model, to show the fallback that
    // classifierModel picks from the remaining rows.
    rows.erase(rows.begin() + 3); // without GPT-6 Luna
    EXPECT_EQ(ModelCatalog::classifierModel(rows), "claude-haiku-5.5");
    std::vector<CatalogModel> freeOnly { { "a", "a:free", "A", "x", "fast", 1, true, false, std::nullopt },
        { "b", "b", "B", "x", "advanced", 1, false, false, std::nullopt } };
    // A list with one free row and one "advanced" row yields no classifier.
    EXPECT_EQ(ModelCatalog::classifierModel(freeOnly), std::nullopt);
}

} // namespace
} // namespace zephra
