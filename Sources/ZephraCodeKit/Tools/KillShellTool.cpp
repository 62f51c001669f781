#include "ZephraCodeKit/Tools/KillShellTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Tools/BashOutputTool.h"

namespace zephra {

JSONValue KillShellTool::inputSchema() const
{
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "shell_id",
                    JSONValue::object({ { "type", "string" },
                        { "description", "The id returned when the command was started, such as bash_1" } }) },
            }) },
        { "required", JSONValue::array({ "shell_id" }) },
    });
}

ToolOutput KillShellTool::run(const JSONValue& input, const ToolContext& context, std::stop_token) const
{
    if (!context.background)
        return ToolOutput::error("Background commands are not available in this session.");
    auto value = input["shell_id"];
    if (!value || !value->asString() || value->asString()->empty())
        return ToolOutput::error("shell_id is required");
    const std::string& id = *value->asString();
    auto status = context.background->kill(id);
    if (!status)
        return BashOutputTool::unknownJob(id, *context.background);
    switch (status->kind) {
    case BackgroundJobs::Status::Kind::killed:
        return ToolOutput("Background command " + id + " stopped.", false);
    case BackgroundJobs::Status::Kind::running:
        return ToolOutput::error("Background command " + id
            + " did not stop yet: it is still running after SIGKILL (it may be stuck in the system). Check it again "
              "with BashOutput.");
    case BackgroundJobs::Status::Kind::exited:
        return ToolOutput(
            "Background command " + id + " had already exited with code " + std::to_string(status->code) + ".", false);
    }
    return ToolOutput::error("Background command " + id + " is in an unknown state.");
}

} // namespace zephra
