#include "ZephraCodeKit/Tools/EditTool.h"

#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tools/FileNameText.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Text.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

// Only a regular file is read; opening without blocking keeps a pipe put in
// its place from stalling the call.
std::optional<std::string> readRegularFile(const std::string& path, const std::stop_token& token)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    try {
        return readWholeFile(fd.get(), EditTool::largestFile, token, path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::string replacing(std::string_view text, std::string_view piece, std::string_view replacement, bool all)
{
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        auto found = text.find(piece, from);
        if (found == std::string_view::npos)
            break;
        result.append(text.substr(from, found - from));
        result.append(replacement);
        from = found + piece.size();
        if (!all)
            break;
    }
    result.append(text.substr(from));
    return result;
}

} // namespace

std::string EditTool::description() const
{
    return "Replaces an exact string in a file. The file must have been fully read first. old_string must match exactly "
           "once unless replace_all is true.";
}

JSONValue EditTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "file_path", JSONValue::object({ { "type", "string" } }) },
                { "old_string", JSONValue::object({ { "type", "string" } }) },
                { "new_string", JSONValue::object({ { "type", "string" } }) },
                { "replace_all", JSONValue::object({ { "type", "boolean" } }) },
            }) },
        { "required", JSONValue::array({ "file_path", "old_string", "new_string" }) },
    });
    return schema;
}

std::size_t EditTool::occurrences(std::string_view text, std::string_view piece)
{
    if (piece.empty())
        return 0;
    std::size_t count = 0;
    for (auto found = text.find(piece); found != std::string_view::npos; found = text.find(piece, found + piece.size()))
        ++count;
    return count;
}

ToolOutput EditTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    auto stringAt = [&](std::string_view key) -> const std::string* {
        auto* member = input.find(key);
        return member ? member->asString() : nullptr;
    };
    auto* filePath = stringAt("file_path");
    auto* oldString = stringAt("old_string");
    auto* newString = stringAt("new_string");
    if (!filePath || !oldString || !newString)
        return ToolOutput::error("file_path, old_string and new_string are required");
    auto* replaceAllMember = input.find("replace_all");
    bool replaceAll = replaceAllMember && replaceAllMember->boolValue().value_or(false);

    std::string path = FileNameText::onDisk(context.resolve(*filePath));
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return ToolOutput::error("File does not exist: " + VisibleText::shown(path, VisibleText::fileName));
    auto state = context.readTracker->state(path);
    if (!state)
        return ToolOutput::error("File has not been read yet. Read it first before editing.");
    if (*state != ReadState::full)
        return ToolOutput::error("File was only partially read. Read the whole file before editing it.");
    if (oldString->empty())
        return ToolOutput::error("old_string must not be empty");
    if (*oldString == *newString)
        return ToolOutput::error("old_string and new_string are identical; nothing to change");

    std::optional<std::string> content;
    try {
        content = readRegularFile(path, token);
    } catch (const FileTooLargeError& error) {
        // The whole text is held several times over while it is edited.
        return ToolOutput::error("File is " + std::to_string(error.size() / 1024) + " KB, too large to edit (at most "
            + std::to_string(largestFile / 1024) + " KB).");
    }
    if (!content || !utf8::isValid(*content))
        return ToolOutput::error("File is not valid UTF-8; refusing to edit it.");
    std::size_t count = occurrences(*content, *oldString);
    if (count == 0)
        return ToolOutput::error("String to replace not found in file.");
    if (!replaceAll && count > 1)
        return ToolOutput::error("Found " + std::to_string(count)
            + " matches of old_string. Provide more surrounding context to make it unique, or set replace_all to true.");

    std::string edited = replacing(*content, *oldString, *newString, replaceAll);
    if (context.checkpoints)
        context.checkpoints->track(path);
    // The file's permission bits are kept, so a script stays executable.
    writeFileAtomically(path, edited);
    if (context.checkpoints)
        context.checkpoints->recordChange(path);
    context.readTracker->record(path, ReadState::full);

    std::string answer = "The file " + VisibleText::shown(path, VisibleText::fileName) + " has been updated. ";
    answer += replaceAll ? std::to_string(count) + " replacements made." : "1 replacement made.";
    return ToolOutput(std::move(answer), false);
}

} // namespace zephra
