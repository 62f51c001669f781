#include "ZephraCodeKit/Tools/WriteTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tools/FileNameText.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/VisibleText.h"

#include <filesystem>

#include <sys/stat.h>

namespace zephra {

std::string WriteTool::description() const
{
    return "Writes a whole file, creating parent directories. Overwriting an existing file requires reading it first.";
}

JSONValue WriteTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "file_path", JSONValue::object({ { "type", "string" } }) },
                { "content", JSONValue::object({ { "type", "string" } }) },
            }) },
        { "required", JSONValue::array({ "file_path", "content" }) },
    });
    return schema;
}

ToolOutput WriteTool::run(const JSONValue& input, const ToolContext& context, std::stop_token) const
{
    auto* filePath = input.find("file_path") ? input.find("file_path")->asString() : nullptr;
    auto* content = input.find("content") ? input.find("content")->asString() : nullptr;
    if (!filePath || !content)
        return ToolOutput::error("file_path and content are required");
    std::string path = FileNameText::onDisk(context.resolve(*filePath));

    struct stat info { };
    bool existed = ::stat(path.c_str(), &info) == 0;
    if (existed && context.readTracker->state(path) != ReadState::full)
        return ToolOutput::error("File has not been read yet. Read it first before overwriting it.");

    if (context.checkpoints)
        context.checkpoints->track(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The replaced file's permission bits are kept, so a script stays executable.
    writeFileAtomically(path, *content);
    if (context.checkpoints)
        context.checkpoints->recordChange(path);
    context.readTracker->record(path, ReadState::full);

    std::string shownPath = VisibleText::shown(path, VisibleText::fileName);
    if (existed)
        return ToolOutput("The file " + shownPath + " has been updated.", false);
    return ToolOutput("File created successfully at: " + shownPath, false);
}

} // namespace zephra
