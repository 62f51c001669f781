#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

namespace zephra {

// The tool "CronDelete": cancels a scheduled prompt by its id.
class CronDeleteTool : public AgentTool {
public:
    std::string name() const override { return "CronDelete"; }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
