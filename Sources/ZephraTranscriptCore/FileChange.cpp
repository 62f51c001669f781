/*
 * Builds a FileChange from a tool call's JSON input: an Edit becomes a line diff of its old and
 * new strings, a Write becomes the line count of its content plus a short preview. A missing or
 * non-string member gives nothing.
 */
#include "ZephraTranscriptCore/FileChange.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

const std::string& FileChange::path() const
{
    // Both alternatives have a path member, so one visitor serves both; the reference lives only
    // as long as this FileChange and its held alternative.
    return std::visit([](const auto& change) -> const std::string& { return change.path; }, value);
}

std::optional<FileChange> FileChange::from(std::string_view toolName, const JSONValue& input)
{
    auto string = [&](std::string_view key) -> const std::string* {
        const JSONValue* member = input.find(key);
        return member ? member->asString() : nullptr;
    };
    if (toolName == "Edit") {
        const std::string* path = string("file_path");
        const std::string* oldText = string("old_string");
        const std::string* newText = string("new_string");
        if (!path || !oldText || !newText)
            return std::nullopt;
        return FileChange { Edit { *path, LineDiff::make(*oldText, *newText) } };
    }
    if (toolName == "Write") {
        const std::string* path = string("file_path");
        const std::string* content = string("content");
        if (!path || !content)
            return std::nullopt;
        // The same line splitting as LineDiff::make, so a Write's count and an Edit's diff count
        // lines alike.
        std::vector<std::string_view> lines = text::lineFeedTerminatedLines(*content);
        Write write { *path, static_cast<std::int64_t>(lines.size()), {} };
        // At most previewLines (12) lines are copied into owned strings, because the views point
        // into the input JSON.
        for (std::size_t i = 0; i < lines.size() && i < previewLines; ++i)
            write.preview.emplace_back(lines[i]);
        return FileChange { std::move(write) };
    }
    return std::nullopt;
}

} // namespace zephra
