#include "ZephraCodeKit/Tools/ReadTerminalTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tooling/TerminalControlling.h"

#include <algorithm>
#include <climits>

namespace zephra {

JSONValue ReadTerminalTool::inputSchema() const
{
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "tab", JSONValue::object({ { "type", "integer" }, { "description", "Tab number; omit for the active tab." } }) },
                { "lines",
                    JSONValue::object({ { "type", "integer" },
                        { "description", "How many lines from the end (default 200, max 2000)." } }) },
            }) },
    });
}

ToolOutput ReadTerminalTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    if (!context.terminal)
        return ToolOutput::error("The terminal panel is not available in this session.");
    std::int64_t lines = 200;
    if (auto value = input["lines"]; value && value->intValue())
        lines = std::clamp<std::int64_t>(*value->intValue(), 1, 2000);
    std::optional<int> tab;
    if (auto value = input["tab"]; value && value->intValue())
        tab = static_cast<int>(std::clamp<std::int64_t>(*value->intValue(), INT_MIN, INT_MAX));
    auto readout = context.terminal->read(tab, static_cast<int>(lines), token);
    if (!readout)
        return ToolOutput::error("There is no such terminal tab.");
    std::string text = "Terminal tab " + std::to_string(readout->tab) + ", " + readout->state;
    if (readout->truncated)
        text += " (only the last " + std::to_string(lines) + " lines)";
    text += ":\n<terminal_output>\n" + readout->text + "\n</terminal_output>";
    return ToolOutput(text, false);
}

} // namespace zephra
