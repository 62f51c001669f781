#include "ZephraCodeKit/Tools/CronDeleteTool.h"

#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

namespace zephra {

std::string CronDeleteTool::description() const
{
    return "Cancels a scheduled prompt by its id (from CronCreate or CronList).";
}

JSONValue CronDeleteTool::inputSchema() const
{
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "id", JSONValue::object({ { "type", "string" }, { "description", "The id, such as cron_1" } }) },
            }) },
        { "required", JSONValue::array({ "id" }) },
    });
}

ToolOutput CronDeleteTool::run(const JSONValue& input, const ToolContext& context, std::stop_token) const
{
    if (!context.scheduler)
        return ToolOutput::error("Scheduling is not available in this session.");
    auto value = input["id"];
    if (!value || !value->asString() || value->asString()->empty())
        return ToolOutput::error("id is required");
    const std::string& id = *value->asString();
    if (context.scheduler->deleteTask(id))
        return ToolOutput("Cancelled " + id + ".", false);

    std::string text = "No scheduled task with id " + id + ". ";
    auto tasks = context.scheduler->list();
    if (tasks.empty())
        return ToolOutput::error(text + "There are none.");
    text += "Known ids: ";
    for (std::size_t i = 0; i < tasks.size(); ++i)
        text += (i > 0 ? ", " : "") + tasks[i].id;
    return ToolOutput::error(text + ".");
}

} // namespace zephra
