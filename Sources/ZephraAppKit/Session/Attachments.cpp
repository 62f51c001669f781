/*
 * Writes file paths into a prompt's last paragraph as mentions and reads them back out, and
 * derives the two chip labels from a path. split reads the paragraph shape that compose writes;
 * mentionBlock rejects any block that is not made entirely of mentions, so such text stays as
 * text.
 */
#include "ZephraAppKit/Session/Attachments.h"

#include "ZephraAppKit/Session/ComposerText.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <filesystem>
#include <optional>

namespace zephra::Attachments {

namespace {

// The paths of a block made only of mentions; none when it is anything else.
// Paths are walked a scalar at a time (a stored prompt may be long); only the
// delimiters are checked as whole characters.
std::optional<std::vector<std::string>> mentionBlock(std::string_view block)
{
    // After trimming, a mention block must start right at an '@'.
    block = text::trimmingWhitespace(block);
    std::vector<std::string> paths;
    std::size_t at = 0;
    while (at < block.size()) {
        if (!ComposerText::isCharacter(block, at, '@'))
            return std::nullopt;
        ++at;
        // A lone '@' at the end makes the block plain text.
        if (at >= block.size())
            return std::nullopt;
        // The quoted form runs to the next double quote. An unclosed quote rejects the whole
        // block.
        if (ComposerText::isCharacter(block, at, '"')) {
            std::size_t start = ++at;
            while (at < block.size() && !ComposerText::isCharacter(block, at, '"'))
                at += utf8::decode(block, at).length;
            if (at >= block.size())
                return std::nullopt;
            paths.emplace_back(block.substr(start, at - start));
            ++at;
        } else {
            std::size_t start = at;
            while (at < block.size() && !ComposerText::isWhitespaceAt(block, at))
                at += utf8::decode(block, at).length;
            // "@ a" gives an empty path, so the block is plain text.
            if (at == start)
                return std::nullopt;
            paths.emplace_back(block.substr(start, at - start));
        }
        if (at >= block.size())
            break;
        // Only spaces may separate mentions. "@a @b" gives ["a", "b"], while a tab or a newline
        // between them makes the block plain text.
        if (!ComposerText::isCharacter(block, at, ' '))
            return std::nullopt;
        while (at < block.size() && ComposerText::isCharacter(block, at, ' '))
            ++at;
    }
    return paths;
}

} // namespace

std::string mention(std::string_view path)
{
    // A path is quoted only when it holds white space.
    if (ComposerText::containsWhitespace(path))
        return "@\"" + std::string(path) + "\"";
    return "@" + std::string(path);
}

std::string compose(std::string_view text, const std::vector<std::string>& paths)
{
    std::string line;
    for (const auto& path : paths) {
        if (!line.empty())
            line += ' ';
        line += mention(path);
    }
    auto trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (paths.empty())
        return std::string(trimmed);
    if (trimmed.empty())
        return line;
    return std::string(trimmed) + "\n\n" + line;
}

Split split(std::string_view prompt)
{
    auto trimmed = text::trimmingWhitespaceAndNewlines(prompt);
    auto blankLine = trimmed.rfind("\n\n");
    // Only the paragraph after the last blank line is tested, or the whole prompt when there is no
    // blank line.
    auto candidate = blankLine == std::string_view::npos ? trimmed : trimmed.substr(blankLine + 2);
    auto paths = mentionBlock(candidate);
    // An empty block yields no paths and is kept as text.
    if (!paths || paths->empty())
        return { std::string(trimmed), {} };
    if (blankLine == std::string_view::npos)
        return { "", std::move(*paths) };
    return { std::string(text::trimmingWhitespaceAndNewlines(trimmed.substr(0, blankLine))), std::move(*paths) };
}

std::string name(std::string_view path)
{
    auto end = path.size();
    // Trailing slashes are dropped but one character is always kept, so "a/b/" gives "b" and "///"
    // gives "/".
    while (end > 1 && path[end - 1] == '/')
        --end;
    auto kept = path.substr(0, end);
    if (kept == "/")
        return "/";
    auto slash = kept.rfind('/');
    return std::string(slash == std::string_view::npos ? kept : kept.substr(slash + 1));
}

std::string kind(std::string_view path)
{
    auto extension = std::filesystem::path(name(path)).extension().string();
    // With no extension or a bare dot the label is "ARQUIVO". "notes.md" gives "MD", and ".bashrc"
    // has no extension under std::filesystem.
    if (extension.size() <= 1)
        return "ARQUIVO";
    return text::uppercased(std::string_view(extension).substr(1));
}

} // namespace zephra::Attachments
