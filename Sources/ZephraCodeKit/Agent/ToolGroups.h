#pragma once

#include <string>
#include <vector>

namespace zephra {

// A switchable group of tools as the user sees it.
struct ToolGroup {
    std::string id {};
    std::string title; // Portuguese
    std::vector<std::string> tools {};
    bool operator==(const ToolGroup&) const = default;
};

struct ToolGroupState {
    std::string id {};
    std::string title {};
    std::vector<std::string> tools {};
    bool enabled = true;
    bool operator==(const ToolGroupState&) const = default;
};

namespace ToolGroups {

// The built-in groups holding at least one of the given tools, in their fixed
// order, then one "mcp:<server>" group per MCP server, servers sorted. Tools in
// neither (such as ToolSearch) belong to no group and cannot be switched off.
std::vector<ToolGroup> make(const std::vector<std::string>& toolNames);

} // namespace ToolGroups

} // namespace zephra
