#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <string_view>
#include <vector>

namespace zephra {

// The constant face of one built-in tool: what the model calls it, whether it
// only looks, its group and its description.
struct BuiltinToolEntry {
    std::string_view name;
    std::string_view typeName;
    bool isReadOnly;
    std::string_view group;
    // Empty for "Agent" and "Skill", whose descriptions are built from their
    // catalogues when the tools are made.
    std::string_view description;
};

namespace BuiltinToolCatalogue {

// The twenty-two built-in tools, in catalogue order.
const std::vector<BuiltinToolEntry>& entries();
const BuiltinToolEntry* entry(std::string_view name);

extern const std::string_view webSearchDescription;

const JSONValue& runInTerminalSchema();
const JSONValue& readTerminalSchema();

} // namespace BuiltinToolCatalogue

} // namespace zephra
