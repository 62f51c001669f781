#include "ZephraCodeKit/Tooling/BuiltinToolCatalogue.h"
#include "ZephraCodeKit/Agent/ToolGroups.h"

#include <gtest/gtest.h>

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
        bool builtFromCatalogue = entry.name == "Agent" || entry.name == "Skill";
        EXPECT_EQ(entry.description.empty(), builtFromCatalogue) << entry.name;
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

TEST(BuiltinToolCatalogue, TerminalSchemas)
{
    const auto& run = BuiltinToolCatalogue::runInTerminalSchema();
    EXPECT_EQ(run["required"], JSONValue::array({ "command" }));
    EXPECT_EQ((*run["properties"])["tab"]->find("type")->stringValue(), "integer");
    const auto& read = BuiltinToolCatalogue::readTerminalSchema();
    EXPECT_FALSE(read.find("required"));
    EXPECT_EQ((*read["properties"])["lines"]->find("description")->stringValue(),
        "How many lines from the end (default 200, max 2000).");
}

} // namespace
} // namespace zephra
