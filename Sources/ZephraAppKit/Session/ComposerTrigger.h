#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// What the end of the composer's text is asking to complete: a file after an
// "@" word at the end, or a slash command when the whole text is one "/"
// word. The operations rewrite the text when a suggestion is chosen.
struct ComposerTrigger {
    enum class Kind { file, command };
    Kind kind = Kind::file;
    std::string query; // the word without its "@" or "/"

    static ComposerTrigger file(std::string query) { return { Kind::file, std::move(query) }; }
    static ComposerTrigger command(std::string query) { return { Kind::command, std::move(query) }; }
    bool operator==(const ComposerTrigger&) const = default;

    static std::optional<ComposerTrigger> detect(std::string_view text);
    // Replaces the trailing "@" word with the path's mention and a space;
    // the text unchanged when it has no such word.
    static std::string applyFile(std::string_view path, std::string_view text);
    // "/name " in place of the whole text.
    static std::string applyCommand(std::string_view name, std::string_view text);
    // "/name " in front of the text, in place of a leading "/" word.
    static std::string insertCommand(std::string_view name, std::string_view text);
    // The path's mention and a space after the text.
    static std::string insertFileMention(std::string_view path, std::string_view text);
    // The path to attach for a chosen file: relative when it lies inside the
    // project folder, absolute otherwise.
    static std::string mention(const std::filesystem::path& file, const std::filesystem::path& project);
};

} // namespace zephra
