#include "ZephraCodeKit/Agent/ModelSelection.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraCodeKit/Agent/ToolGroups.h"
#include "ZephraCodeKit/MCP/MCPToolAdapter.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(ToolGroups, BuiltInGroupsKeepTableOrder)
{
    auto groups = ToolGroups::make({ "Write", "Bash", "Read", "ToolSearch" });
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (ToolGroup { "files", "Arquivos", { "Read", "Write" } }));
    EXPECT_EQ(groups[1], (ToolGroup { "terminal", "Terminal", { "Bash" } }));
    EXPECT_TRUE(ToolGroups::make({}).empty());
}

TEST(ToolGroups, McpToolsGroupByServerInServerOrder)
{
    auto groups = ToolGroups::make({ "mcp__zeta__a", "mcp__alpha__b", "mcp__zeta__c", "mcp__solo", "mcp____x" });
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (ToolGroup { "mcp:alpha", "alpha (MCP)", { "mcp__alpha__b" } }));
    EXPECT_EQ(groups[1], (ToolGroup { "mcp:zeta", "zeta (MCP)", { "mcp__zeta__a", "mcp__zeta__c" } }));
}

TEST(ToolFilter, SetDisabledReplacesTheWholeSet)
{
    ToolFilter filter;
    EXPECT_FALSE(filter.isDisabled("Bash"));
    filter.setDisabled(std::vector<std::string> { "C" });
    filter.setDisabled(std::vector<std::string> { "A", "B" });
    EXPECT_TRUE(filter.isDisabled("A"));
    EXPECT_TRUE(filter.isDisabled("B"));
    EXPECT_FALSE(filter.isDisabled("C"));
    filter.setDisabled(std::vector<std::string> {});
    EXPECT_FALSE(filter.isDisabled("A"));
}

TEST(ModelSelection, EffortIsAbsentUntilChosen)
{
    ModelSelection selection("claude-sonnet-4-5");
    EXPECT_EQ(selection.effort(), std::nullopt);
    selection.setEffort(ReasoningEffort::high);
    selection.setName("other");
    EXPECT_EQ(selection.effort(), ReasoningEffort::high);
    EXPECT_EQ(selection.name(), "other");
}

TEST(MCPToolAdapter, QualifiedNamesKeepOnlyNameCharacters)
{
    EXPECT_EQ(MCPToolAdapter::qualifiedName("git-hub", "list_issues"), "mcp__git-hub__list_issues");
    EXPECT_EQ(MCPToolAdapter::qualifiedName("my server", "ação.x"), "mcp__my_server__a__o_x");
    EXPECT_EQ(MCPToolAdapter::qualifiedName("e\u0301", "t"), "mcp__e___t") << "one replacement per scalar";
    EXPECT_EQ(MCPToolAdapter::qualifiedName("a\xFF", "t"), "mcp__a___t") << "an invalid byte is one replacement";
}

} // namespace
} // namespace zephra
