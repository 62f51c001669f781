#include "ZephraCodeKit/Tools/BashOutputTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraModelKit/Support/Regex.h"

namespace zephra {

namespace {

const char* const unavailable = "Background commands are not available in this session.";

std::optional<std::string> nonEmptyString(const JSONValue& input, std::string_view key)
{
    auto value = input[key];
    if (!value || !value->asString() || value->asString()->empty())
        return std::nullopt;
    return *value->asString();
}

std::string statusPart(const BackgroundJobs::Status& status)
{
    switch (status.kind) {
    case BackgroundJobs::Status::Kind::running:
        return " is still running]";
    case BackgroundJobs::Status::Kind::killed:
        return " was stopped]";
    case BackgroundJobs::Status::Kind::exited:
        return " exited with code " + std::to_string(status.code) + "]";
    }
    return "]";
}

} // namespace

std::string BashOutputTool::description() const
{
    return "Returns the output a background command produced since the last time you read it, and whether it is still "
           "running or how it ended. An optional regular expression keeps only the matching lines (the others count "
           "as read).";
}

JSONValue BashOutputTool::inputSchema() const
{
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "bash_id",
                    JSONValue::object({ { "type", "string" },
                        { "description", "The id returned when the command was started, such as bash_1" } }) },
                { "filter",
                    JSONValue::object({ { "type", "string" },
                        { "description", "Regular expression: return only the lines that match" } }) },
            }) },
        { "required", JSONValue::array({ "bash_id" }) },
    });
}

ToolOutput BashOutputTool::unknownJob(const std::string& id, const BackgroundJobs& jobs)
{
    auto known = jobs.list();
    std::string text = "No background command with id " + id + ". ";
    if (known.empty())
        return ToolOutput::error(text + "None has been started in this session.");
    text += "Known ids: ";
    for (std::size_t i = 0; i < known.size(); ++i)
        text += (i ? ", " : "") + known[i].id;
    return ToolOutput::error(text + ".");
}

ToolOutput BashOutputTool::run(const JSONValue& input, const ToolContext& context, std::stop_token) const
{
    if (!context.background)
        return ToolOutput::error(unavailable);
    auto id = nonEmptyString(input, "bash_id");
    if (!id)
        return ToolOutput::error("bash_id is required");
    std::optional<Regex> filter;
    if (auto pattern = nonEmptyString(input, "filter")) {
        try {
            filter.emplace(*pattern, Regex::flagsFromPlatformOptions(16));
        } catch (const RegexError&) {
            return ToolOutput::error("The filter is not a valid regular expression: " + *pattern);
        }
    }
    auto read = context.background->read(*id, filter ? &*filter : nullptr);
    if (!read)
        return unknownJob(*id, *context.background);
    std::string text = read->text.empty() ? "(no new output)" : read->text;
    if (read->moreAvailable)
        text += "\n[More output is waiting: call BashOutput again to continue.]";
    text += "\n[" + *id + statusPart(read->status);
    return ToolOutput(text, false);
}

} // namespace zephra
