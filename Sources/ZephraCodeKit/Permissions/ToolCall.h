#pragma once

#include <optional>
#include <string>

namespace zephra {

// What the permission layer sees of one tool call.
struct ToolCall {
    // As the model called it; MCP tools are "mcp__<server>__<tool>".
    std::string tool;
    // The first string among the input's "command", "file_path",
    // "notebook_path", "path", "url".
    std::optional<std::string> primary;
    // A "Bash" call that asks to leave an active sandbox.
    bool unsandboxed = false;

    bool operator==(const ToolCall&) const = default;
};

} // namespace zephra
