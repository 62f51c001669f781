/*
 * Decides what the composer text asks to complete, and rewrites the text when a suggestion is
 * chosen. A command trigger needs the whole text to be a single word that starts with a bare "/".
 * A file trigger needs the last word to start with a bare "@".
 */
#include "ZephraAppKit/Session/ComposerTrigger.h"

#include "ZephraAppKit/Session/Attachments.h"
#include "ZephraAppKit/Session/ComposerText.h"
#include "ZephraModelKit/Support/HostPath.h"

namespace zephra {

std::optional<ComposerTrigger> ComposerTrigger::detect(std::string_view text)
{
    // Example: "/he" gives the command query "he", and "/" alone gives an empty query. "/he llo"
    // contains white space, so it goes on to the last-word check.
    if (ComposerText::startsWithCharacter(text, '/') && !ComposerText::containsWhitespace(text)) {
        auto query = text.substr(1);
        // A second "/" makes it a path being typed, not a command.
        if (query.find('/') != std::string_view::npos)
            return std::nullopt;
        return command(std::string(query));
    }
    auto word = ComposerText::lastWord(text);
    if (!word || !ComposerText::startsWithCharacter(*word, '@'))
        return std::nullopt;
    // Example: "see @src/ma" gives the file query "src/ma". "a@b" gives none, because its word
    // does not start with "@".
    return file(std::string(word->substr(1)));
}

std::string ComposerTrigger::applyFile(std::string_view path, std::string_view text)
{
    auto word = ComposerText::lastWord(text);
    if (!word || !ComposerText::startsWithCharacter(*word, '@'))
        return std::string(text);
    // Only the last word is replaced. Everything before it, white space included, is kept.
    return std::string(text.substr(0, text.size() - word->size())) + Attachments::mention(path) + " ";
}

std::string ComposerTrigger::applyCommand(std::string_view name, std::string_view)
{
    // The current text is ignored entirely.
    return "/" + std::string(name) + " ";
}

std::string ComposerTrigger::insertCommand(std::string_view name, std::string_view text)
{
    std::string_view rest = text;
    if (ComposerText::startsWithCharacter(text, '/')) {
        auto space = ComposerText::firstWhitespace(text);
        // Example: "/old keep this" with the name "new" gives "/new keep this", and "/old" gives
        // "/new ". Text without a leading "/", such as "hi", gives "/new hi".
        rest = space ? text.substr(*space + ComposerText::characterLength(text, *space)) : std::string_view();
    }
    return "/" + std::string(name) + " " + std::string(rest);
}

std::string ComposerTrigger::insertFileMention(std::string_view path, std::string_view text)
{
    auto written = Attachments::mention(path) + " ";
    // A separating space is added only when the text is non-empty and does not already end in
    // white space.
    if (text.empty() || ComposerText::endsWithWhitespace(text))
        return std::string(text) + written;
    return std::string(text) + " " + written;
}

std::string ComposerTrigger::mention(const std::filesystem::path& file, const std::filesystem::path& project)
{
    auto filePath = HostPath::normalized(file.string());
    auto folder = HostPath::normalized(project.string());
    auto prefix = folder + "/";
    // Both paths are normalized. The trailing "/" keeps "/proj2/x" from matching the folder
    // "/proj". The path must be longer than the prefix, so the folder itself stays absolute.
    // Example: "/proj/src/a.c" in "/proj" gives "src/a.c".
    if (filePath.size() > prefix.size() && filePath.compare(0, prefix.size(), prefix) == 0)
        return filePath.substr(prefix.size());
    return filePath;
}

} // namespace zephra
