#include "ZephraCodeKit/Agent/DeferredTools.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Agent/ToolSearchTool.h"
#include "ZephraModelKit/Support/Text.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(DeferredTools, SeedAppendsNewNamesOnce)
{
    DeferredTools deferred;
    deferred.seed({ "A", "A", "B" });
    deferred.seed({ "A" });
    EXPECT_EQ(deferred.loadedOrder(), (std::vector<std::string> { "A", "B" }));
}

TEST(DeferredTools, LoadMovesNamesUnlessTheyWereOffered)
{
    DeferredTools deferred;
    deferred.seed({ "A", "B" });
    deferred.markOffered(std::vector<std::string> { "A" });
    deferred.load({ "A" });
    EXPECT_EQ(deferred.loadedOrder(), (std::vector<std::string> { "A", "B" }));
    deferred.markOffered(std::vector<std::string> {});
    deferred.load({ "A", "C" });
    EXPECT_EQ(deferred.loadedOrder(), (std::vector<std::string> { "B", "A", "C" }));
}

struct ToolSearch : ::testing::Test {
    std::shared_ptr<DeferredTools> deferred = std::make_shared<DeferredTools>();
    std::shared_ptr<ToolFilter> filter = std::make_shared<ToolFilter>();
    std::vector<ToolSpec> catalog {
        { "mcp__git__list_issues", "Lists the issues of a repository.", JSONValue::object({}) },
        { "mcp__git__create_issue", "Creates an issue.", JSONValue::object({}) },
        { "mcp__docs__search", "Searches the documentation for issues and pages.", JSONValue::object({}) },
        { "mcp__docs__fetch", std::string(500, 'd'), JSONValue::object({}) },
    };
    ToolSearchTool tool { catalog, deferred, filter, true };

    ToolOutput search(JSONValue input) { return tool.run(input, ToolContext("/p"), {}); }
    ToolOutput query(std::string text) { return search(JSONValue::object({ { "query", text } })); }
};

TEST_F(ToolSearch, SelectsByExactNamesInAnyCase)
{
    auto output = query("SELECT: MCP__GIT__LIST_ISSUES , mcp__nope,mcp__git__list_issues,");
    EXPECT_FALSE(output.isError);
    EXPECT_EQ(output.text,
        "Loaded 2 tool(s); call them directly from now on:\n- mcp__git__list_issues: Lists the issues of a "
        "repository.\n- mcp__git__list_issues: Lists the issues of a repository.\nNot found: mcp__nope");
    EXPECT_EQ(deferred->loadedOrder(), (std::vector<std::string> { "mcp__git__list_issues" }));
}

TEST_F(ToolSearch, ReportsFailuresAsErrors)
{
    struct Case {
        JSONValue input;
        std::string expected;
    };
    const Case cases[] = {
        { JSONValue::object({}), "query is required" },
        { JSONValue::object({ { "query", 5 } }), "query is required" },
        { JSONValue::object({ { "query", " \n " } }), "query is required" },
        { JSONValue::object({ { "query", "select: , ," } }),
            "No available tool matches \"select: , ,\". Use a name from this tool's list or other keywords." },
        { JSONValue::object({ { "query", "+" } }),
            "No available tool matches \"+\". Use a name from this tool's list or other keywords." },
        { JSONValue::object({ { "query", "zebra" } }),
            "No available tool matches \"zebra\". Use a name from this tool's list or other keywords." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search(c.input), ToolOutput::error(c.expected)) << c.input.serialized();
    }
    EXPECT_TRUE(deferred->loadedOrder().empty());
}

TEST_F(ToolSearch, KeywordLimitIsClamped)
{
    struct Case {
        std::optional<JSONValue> maxResults;
        std::string expectedCount;
    };
    const Case cases[] = {
        { std::nullopt, "Loaded 4 tool(s)" },
        { JSONValue(0), "Loaded 1 tool(s)" },
        { JSONValue(-3), "Loaded 1 tool(s)" },
        { JSONValue(2), "Loaded 2 tool(s)" },
        { JSONValue(50), "Loaded 4 tool(s)" },
        { JSONValue("3"), "Loaded 4 tool(s)" },
    };
    for (const auto& c : cases) {
        JSONValue::Object input { { "query", "mcp" } };
        if (c.maxResults)
            input.set("max_results", *c.maxResults);
        EXPECT_TRUE(search(JSONValue(input)).text.starts_with(c.expectedCount));
    }
}

TEST_F(ToolSearch, DisabledToolsAreNeitherListedNorLoaded)
{
    filter->setDisabled(std::vector<std::string> { "mcp__git__create_issue" });
    EXPECT_TRUE(query("select:mcp__git__create_issue").isError);
    auto output = query("create");
    EXPECT_TRUE(output.isError);
    EXPECT_TRUE(deferred->loadedOrder().empty());
}

TEST_F(ToolSearch, ShowsAtMostTwoHundredCharactersOfADescription)
{
    auto output = query("select:mcp__docs__fetch");
    EXPECT_EQ(output.text, "Loaded 1 tool(s); call them directly from now on:\n- mcp__docs__fetch: " + std::string(200, 'd'));
}

TEST(ToolSearchRank, ScoresNameHitsTwiceAndRequiresPlusTerms)
{
    std::vector<ToolSpec> tools {
        { "b_issue_list", "nothing", {} },
        { "a_issue_list", "lists", {} },
        { "issue", "list of issues", {} },
        { "other", "issue list", {} },
    };
    auto names = [](const std::vector<ToolSpec>& ranked) {
        std::vector<std::string> out;
        for (const auto& spec : ranked)
            out.push_back(spec.name);
        return out;
    };
    // issue: name 2 + description; list: name 2 + description.
    EXPECT_EQ(names(ToolSearchTool::rank(tools, "ISSUE list")),
        (std::vector<std::string> { "a_issue_list", "b_issue_list", "issue", "other" }));
    EXPECT_EQ(names(ToolSearchTool::rank(tools, "+list issue")),
        (std::vector<std::string> { "a_issue_list", "b_issue_list" }));
    EXPECT_TRUE(ToolSearchTool::rank(tools, "+").empty());
}

TEST(ToolSearchDescription, StopsListingAtFifteenThousandCharacters)
{
    EXPECT_EQ(text::graphemeCount(ToolSearchTool::description({})), 233u);
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        std::string name = "mcp__server__t" + std::to_string(i);
        name.resize(20, 'x');
        names.push_back(name);
    }
    auto description = ToolSearchTool::description(names);
    // 233 + 21 per listed name must stay within 15000.
    std::size_t listed = (15000 - 233) / 21;
    std::string tail = "\n… and " + std::to_string(2000 - listed) + " more (search by keyword to find them)";
    EXPECT_TRUE(description.ends_with(tail));
    EXPECT_EQ(text::graphemeCount(description) - text::graphemeCount(tail), 233 + 21 * listed);
    EXPECT_EQ(ToolSearchTool::schema()["required"], JSONValue::array({ "query" }));
}

} // namespace
} // namespace zephra
