#include "ZephraCodeKit/Tools/CronListTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

constexpr std::size_t longestLine = 80;

} // namespace

std::string CronListTool::description() const
{
    return "Lists the prompts scheduled in this session, soonest first.";
}

JSONValue CronListTool::inputSchema() const
{
    return JSONValue::object({ { "type", "object" }, { "properties", JSONValue::object({}) } });
}

std::string CronListTool::describe(const Scheduler::Task& task, const Calendar& calendar)
{
    return task.id + " (" + (task.recurring ? "recurring" : "one-shot") + ", " + task.cron.summary()
        + "): next run " + calendar.formatMinute(task.nextFire);
}

std::string CronListTool::firstLine(std::string_view prompt)
{
    std::string_view line = prompt;
    std::size_t start = 0;
    while (start <= prompt.size()) {
        std::size_t end = prompt.find('\n', start);
        if (end == std::string_view::npos)
            end = prompt.size();
        if (end > start) {
            line = prompt.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    if (text::graphemeCount(line) <= longestLine)
        return std::string(line);
    return std::string(text::graphemePrefix(line, longestLine - 1)) + "\u2026";
}

ToolOutput CronListTool::run(const JSONValue&, const ToolContext& context, std::stop_token) const
{
    if (!context.scheduler)
        return ToolOutput::error("Scheduling is not available in this session.");
    auto tasks = context.scheduler->list();
    if (tasks.empty())
        return ToolOutput("No scheduled tasks.", false);
    std::string text;
    for (const auto& task : tasks) {
        if (!text.empty())
            text += '\n';
        text += describe(task, context.scheduler->calendar()) + " \u2014 cron \"" + task.cron.source() + "\" \u2014 "
            + firstLine(task.prompt);
    }
    return ToolOutput(std::move(text), false);
}

} // namespace zephra
