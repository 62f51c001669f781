#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Tooling/Scheduler.h"

namespace zephra {

// The tool "CronList": the session's scheduled prompts, soonest first.
class CronListTool : public AgentTool {
public:
    std::string name() const override { return "CronList"; }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    // "cron_3 (recurring, dias úteis às 09:30): next run 2026-03-02 09:30",
    // the next run on `calendar`'s clocks.
    static std::string describe(const Scheduler::Task& task, const Calendar& calendar);
    // The first non-empty line of a prompt, at most 80 characters.
    static std::string firstLine(std::string_view prompt);
};

} // namespace zephra
