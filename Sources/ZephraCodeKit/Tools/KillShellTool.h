#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

namespace zephra {

// The tool "KillShell": stops a background command and everything it started.
class KillShellTool : public AgentTool {
public:
    std::string name() const override { return "KillShell"; }
    std::string description() const override
    {
        return "Stops a background command, and everything it started, by its id.";
    }
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
