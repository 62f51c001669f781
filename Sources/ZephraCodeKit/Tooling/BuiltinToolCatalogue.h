#pragma once

#include <string_view>
#include <vector>

namespace zephra {

// The constant face of one built-in tool: what the model calls it, whether it
// only looks and its group, known without making the tool. Descriptions and
// input schemas belong to the tools themselves (`AgentTool::description`,
// `inputSchema`); whoever needs them asks the tool.
struct BuiltinToolEntry {
    std::string_view name;
    std::string_view typeName;
    bool isReadOnly;
    std::string_view group;
};

namespace BuiltinToolCatalogue {

// The twenty-two built-in tools, in catalogue order.
const std::vector<BuiltinToolEntry>& entries();
const BuiltinToolEntry* entry(std::string_view name);

} // namespace BuiltinToolCatalogue

} // namespace zephra
