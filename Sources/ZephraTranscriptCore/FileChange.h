#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraTranscriptCore/LineDiff.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// What an edit or write call does to a file, derived from the call's input
// alone (the file on disk is never read).
struct FileChange {
    struct Edit {
        std::string path;
        std::vector<DiffLine> diff;
        bool operator==(const Edit&) const = default;
    };
    struct Write {
        std::string path;
        std::int64_t lineCount = 0; // lines of the whole new file
        std::vector<std::string> preview; // its first lines, at most `previewLines`
        bool operator==(const Write&) const = default;
    };

    static constexpr std::size_t previewLines = 12;

    std::variant<Edit, Write> value;

    const std::string& path() const;
    bool operator==(const FileChange&) const = default;

    // "Edit" with string "file_path", "old_string" and "new_string"; "Write"
    // with string "file_path" and "content"; nothing for anything else.
    static std::optional<FileChange> from(std::string_view toolName, const JSONValue& input);
};

} // namespace zephra
