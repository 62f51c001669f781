#pragma once

#include <string>
#include <string_view>

namespace zephra {

// The tool of a connected MCP server, offered to the model.
class MCPToolAdapter {
public:
    // "mcp__" + server + "__" + tool, each name reduced to A-Z, a-z, 0-9, "_"
    // and "-" so that every MCP tool name is recognisable by its prefix.
    static std::string qualifiedName(std::string_view server, std::string_view tool);
};

} // namespace zephra
