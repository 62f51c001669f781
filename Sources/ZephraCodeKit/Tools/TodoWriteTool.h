#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <string>
#include <string_view>

namespace zephra {

// The "TodoWrite" tool: replaces the session's task list with the complete
// list the model sends, after checking every item; a refused list leaves the
// stored one as it was.
class TodoWriteTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "TodoWrite";

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
