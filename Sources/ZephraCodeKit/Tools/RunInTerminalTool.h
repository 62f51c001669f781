#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

namespace zephra {

// The tool "RunInTerminal": sends a command line to a visible tab of the
// user's terminal panel and returns at once; its end arrives as a notice.
class RunInTerminalTool : public AgentTool {
public:
    std::string name() const override { return "RunInTerminal"; }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
