#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

namespace zephra {

// The tool "CronCreate": schedules a prompt on a cron schedule in the user's
// local time.
class CronCreateTool : public AgentTool {
public:
    std::string name() const override { return "CronCreate"; }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;
};

} // namespace zephra
