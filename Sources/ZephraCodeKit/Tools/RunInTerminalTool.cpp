#include "ZephraCodeKit/Tools/RunInTerminalTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/TerminalCommand.h"
#include "ZephraCodeKit/Tooling/TerminalControlling.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <climits>

namespace zephra {

std::string RunInTerminalTool::description() const
{
    return "Run a shell command in a visible tab of the user's terminal panel (their own login shell, outside the "
           "sandbox, with full access). Use it when the user should see the command run or when they asked you to run "
           "something in the terminal; use Bash for your own quick checks. Returns at once; when the command finishes "
           "you get a notice with its exit code and the end of its output. If it failed, fix the cause and run it "
           "again only when running it twice is safe; for commands that publish, delete, push or deploy, explain the "
           "error and ask first.";
}

JSONValue RunInTerminalTool::inputSchema() const
{
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "command", JSONValue::object({ { "type", "string" }, { "description", "The command line to run." } }) },
                { "tab",
                    JSONValue::object({ { "type", "integer" },
                        { "description", "Tab number; omit to use the active tab if it is free, or a new tab." } }) },
                { "description", JSONValue::object({ { "type", "string" }, { "description", "Short label for the user." } }) },
            }) },
        { "required", JSONValue::array({ "command" }) },
    });
}

ToolOutput RunInTerminalTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    if (!context.terminal)
        return ToolOutput::error("The terminal panel is not available in this session.");
    auto value = input["command"];
    std::string command(
        text::trimmingWhitespaceAndNewlines(value && value->asString() ? std::string_view(*value->asString()) : ""));
    if (command.empty())
        return ToolOutput::error("`command` is empty.");
    if (auto problem = TerminalCommand::controlProblem(command))
        return ToolOutput::error(*problem);
    std::optional<int> tab;
    if (auto number = input["tab"]; number && number->intValue())
        tab = static_cast<int>(std::clamp<std::int64_t>(*number->intValue(), INT_MIN, INT_MAX));
    auto receipt = context.terminal->run(command, tab, true, token);
    if (receipt.error)
        return ToolOutput::error(*receipt.error);
    return ToolOutput("Started in terminal tab " + std::to_string(receipt.tab) + ". "
            + (receipt.detectsEnd ? "You will be notified when it finishes."
                                  : "This tab's shell has no integration: the end of the command will not be detected. "
                                    "Use ReadTerminal to check it."),
        false);
}

} // namespace zephra
