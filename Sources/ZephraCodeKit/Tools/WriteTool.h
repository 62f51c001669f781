#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <string>
#include <string_view>

namespace zephra {

// The "Write" tool: creates a file or replaces its whole content atomically,
// making missing parent folders. An existing file must have been read in full
// first; a written file counts as fully read. Changes go through the
// session's checkpoint store so a turn can be rewound.
class WriteTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Write";

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    // Input and read-rule problems are error outputs; file-system and
    // checkpoint failures are thrown.
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
