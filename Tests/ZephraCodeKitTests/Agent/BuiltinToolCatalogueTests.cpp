#include "ZephraCodeKit/Tooling/BuiltinToolCatalogue.h"
#include "ZephraCodeKit/Agent/ToolGroups.h"
#include "ZephraCodeKit/Tools/AskUserQuestionTool.h"
#include "ZephraCodeKit/Tools/BashOutputTool.h"
#include "ZephraCodeKit/Tools/BashTool.h"
#include "ZephraCodeKit/Tools/CronCreateTool.h"
#include "ZephraCodeKit/Tools/CronDeleteTool.h"
#include "ZephraCodeKit/Tools/CronListTool.h"
#include "ZephraCodeKit/Tools/EditTool.h"
#include "ZephraCodeKit/Tools/FormQuestionTool.h"
#include "ZephraCodeKit/Tools/GlobTool.h"
#include "ZephraCodeKit/Tools/GrepTool.h"
#include "ZephraCodeKit/Tools/KillShellTool.h"
#include "ZephraCodeKit/Tools/ReadTerminalTool.h"
#include "ZephraCodeKit/Tools/ReadTool.h"
#include "ZephraCodeKit/Tools/RunInTerminalTool.h"
#include "ZephraCodeKit/Tools/TodoWriteTool.h"
#include "ZephraCodeKit/Tools/WebFetchTool.h"
#include "ZephraCodeKit/Tools/WorktreeTools.h"
#include "ZephraCodeKit/Tools/WriteTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace zephra {
namespace {

TEST(BuiltinToolCatalogue, NamesAreUniqueAndNeverDeferrable)
{
    const auto& entries = BuiltinToolCatalogue::entries();
    ASSERT_EQ(entries.size(), 22u);
    std::set<std::string_view> names;
    int readOnly = 0;
    std::vector<std::string> all;
    for (const auto& entry : entries) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_FALSE(entry.name.starts_with("mcp__"));
        readOnly += entry.isReadOnly ? 1 : 0;
        all.emplace_back(entry.name);
    }
    EXPECT_EQ(readOnly, 9);
    EXPECT_FALSE(BuiltinToolCatalogue::entry("AskUserQuestion")->isReadOnly);
    EXPECT_TRUE(BuiltinToolCatalogue::entry("perguntar_usuario")->isReadOnly);
    EXPECT_EQ(BuiltinToolCatalogue::entry("ToolSearch"), nullptr);

    // Every entry sits in the tool group the catalogue names.
    for (const auto& group : ToolGroups::make(all)) {
        for (const auto& name : group.tools)
            EXPECT_EQ(BuiltinToolCatalogue::entry(name)->group, group.id) << name;
    }
}

// The catalogue knows each tool without making it; the tools that exist must
// say the same of themselves, and describe themselves.
TEST(BuiltinToolCatalogue, BuiltToolsAgreeWithTheirEntries)
{
    std::vector<std::unique_ptr<AgentTool>> tools;
    tools.push_back(std::make_unique<ReadTool>());
    tools.push_back(std::make_unique<EditTool>());
    tools.push_back(std::make_unique<WriteTool>());
    tools.push_back(std::make_unique<GlobTool>());
    tools.push_back(std::make_unique<GrepTool>());
    tools.push_back(std::make_unique<BashTool>());
    tools.push_back(std::make_unique<BashOutputTool>());
    tools.push_back(std::make_unique<KillShellTool>());
    tools.push_back(std::make_unique<RunInTerminalTool>());
    tools.push_back(std::make_unique<ReadTerminalTool>());
    tools.push_back(std::make_unique<CronCreateTool>());
    tools.push_back(std::make_unique<CronListTool>());
    tools.push_back(std::make_unique<CronDeleteTool>());
    tools.push_back(std::make_unique<WebFetchTool>(nullptr, 100000, 5242880));
    tools.push_back(std::make_unique<TodoWriteTool>());
    tools.push_back(std::make_unique<AskUserQuestionTool>(AskUserFunction {}));
    tools.push_back(std::make_unique<FormQuestionTool>(AskUserFunction {}));
    tools.push_back(std::make_unique<EnterWorktreeTool>("worktrees"));
    tools.push_back(std::make_unique<ExitWorktreeTool>());
    for (const auto& tool : tools) {
        const auto* entry = BuiltinToolCatalogue::entry(tool->name());
        ASSERT_NE(entry, nullptr) << tool->name();
        EXPECT_EQ(tool->isReadOnly(), entry->isReadOnly) << tool->name();
        EXPECT_FALSE(tool->description().empty()) << tool->name();
        EXPECT_EQ(tool->inputSchema()["type"], JSONValue("object")) << tool->name();
    }
}

} // namespace
} // namespace zephra
