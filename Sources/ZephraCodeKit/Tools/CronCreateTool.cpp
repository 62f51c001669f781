#include "ZephraCodeKit/Tools/CronCreateTool.h"

#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/CronListTool.h"

namespace zephra {

std::string CronCreateTool::description() const
{
    return "Schedules a prompt to run later in this project, on a cron schedule in the user's local time. When the time "
           "comes and the session is idle, the prompt is sent as if the user had typed it. Use it for reminders and for "
           "checking on something later (a deploy, a build). Recurring tasks expire after 7 days; one-shot tasks "
           "(recurring: false) run once. Missed runs while the session was busy collapse into one.";
}

JSONValue CronCreateTool::inputSchema() const
{
    auto property = [](std::string_view type, std::string_view description) {
        return JSONValue::object({ { "type", type }, { "description", description } });
    };
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "cron",
                    property("string",
                        "Five fields: minute hour day-of-month month day-of-week, such as \"*/15 * * * *\" or "
                        "\"30 9 * * 1-5\"") },
                { "prompt", property("string", "What to do when it runs, written as the user would write it") },
                { "recurring", property("boolean", "true (default) repeats on the schedule; false runs once") },
            }) },
        { "required", JSONValue::array({ "cron", "prompt" }) },
    });
}

ToolOutput CronCreateTool::run(const JSONValue& input, const ToolContext& context, std::stop_token) const
{
    if (!context.scheduler)
        return ToolOutput::error("Scheduling is not available in this session.");
    Scheduler& scheduler = *context.scheduler;
    auto cron = input["cron"];
    if (!cron || !cron->asString() || cron->asString()->empty())
        return ToolOutput::error("cron is required, for example \"*/15 * * * *\"");
    auto prompt = input["prompt"];
    if (!prompt || !prompt->asString())
        return ToolOutput::error("prompt is required");
    auto recurringValue = input["recurring"];
    bool recurring = recurringValue ? recurringValue->boolValue().value_or(true) : true;

    std::optional<Scheduler::Task> created;
    try {
        created = scheduler.create(*cron->asString(), *prompt->asString(), recurring);
    } catch (const Scheduler::SchedulerError& refusal) {
        return ToolOutput::error(refusal.what());
    } catch (const CronExpression::Invalid& invalid) {
        return ToolOutput::error(invalid.reason());
    }
    const Scheduler::Task& task = *created;
    std::string text = "Scheduled " + CronListTool::describe(task, scheduler.calendar()) + ".";
    if (task.recurring)
        text += " It expires after 7 days.";
    text += " The prompt runs in this session when it is idle, and the task comes back when this project is opened "
            "again.";
    if (auto problem = scheduler.storageProblem())
        text += " Warning: the schedule could not be saved (" + *problem + "), so it will not survive a restart.";
    return ToolOutput(std::move(text), false);
}

} // namespace zephra
