#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

namespace zephra {

class BackgroundJobs;

// The tool "BashOutput": what a background command wrote since the last read,
// optionally only the lines that match, and how the command stands.
class BashOutputTool : public AgentTool {
public:
    std::string name() const override { return "BashOutput"; }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    // The error for an id the registry does not know, naming the known ones.
    static ToolOutput unknownJob(const std::string& id, const BackgroundJobs& jobs);
};

} // namespace zephra
