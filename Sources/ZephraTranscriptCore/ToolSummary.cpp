/*
 * Builds a one-line summary of a tool call's input from the first key in a fixed list whose value
 * is a string.
 */
#include "ZephraTranscriptCore/ToolSummary.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

std::string shortenedText(std::string text, std::size_t limit)
{
    if (text::graphemeCount(text) <= limit)
        return text;
    // Keeps limit - 1 characters plus the ellipsis. A 150-character text becomes 99 characters and
    // "…", 100 in all.
    return std::string(text::graphemePrefix(text, limit - 1)) + "…";
}

std::string toolSummary(const JSONValue& input)
{
    static constexpr const char* keys[]
        = { "command", "file_path", "notebook_path", "path", "url", "pattern", "skill", "description" };
    // Keys are tried in priority order, and a key whose value is not a string is passed over.
    for (const char* key : keys) {
        std::optional<JSONValue> member = input[key];
        std::optional<std::string> value = member ? member->stringValue() : std::nullopt;
        if (!value)
            continue;
        std::string text = std::move(*value);
        // Line feeds become spaces so the summary stays on one line.
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return shortenedText(std::move(text), 100);
    }
    return "";
}

} // namespace zephra
