#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

namespace zephra {

// The tool "ReadTerminal": the last lines of a terminal tab as clean text,
// with the tab's state.
class ReadTerminalTool : public AgentTool {
public:
    std::string name() const override { return "ReadTerminal"; }
    std::string description() const override
    {
        return "Read the last lines of a terminal tab (clean text, no colors) and whether it is idle, running or "
               "closed.";
    }
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
