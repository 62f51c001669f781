#include "ZephraCodeKit/Skills/SkillRenderer.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <charconv>

namespace zephra {

const std::string_view SkillRenderer::shellDisabledNotice
    = "[shell injection disabled: this skill comes from a folder you have not trusted]";

namespace {

const Regex& shellBlocks()
{
    static const Regex pattern("```!\\n(.*?)\\n```|!`([^`\\n]+)`", Regex::dotMatchesLineSeparators);
    return pattern;
}

const Regex& argumentPlaceholders()
{
    static const Regex pattern("\\$ARGUMENTS\\[(\\d+)\\]|\\$ARGUMENTS|\\$(\\d+)");
    return pattern;
}

constexpr std::string_view folderPlaceholders[] = { "${ZEPHRA_SKILL_DIR}", "${CLAUDE_SKILL_DIR}" };

std::string replacingAll(std::string text, std::string_view what, std::string_view with)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
        out.append(text, from, at - from).append(with);
    return out.append(text, from);
}

// The skill folder, put in last so that nothing in its name is read as a
// placeholder or a block; inside commands as one quoted shell word, so a
// folder named "a;touch x" or "$(id)" runs nothing.
std::string withFolder(std::string text, const std::string& folder, bool quoted)
{
    std::string value = quoted ? SkillRenderer::shellQuoted(folder) : folder;
    for (auto placeholder : folderPlaceholders)
        text = replacingAll(std::move(text), placeholder, value);
    return text;
}

std::string substitute(std::string_view text, const std::vector<std::string>& words, const std::string& full, bool quote)
{
    std::string out;
    std::size_t copied = 0;
    for (const auto& match : argumentPlaceholders().allMatches(text)) {
        out.append(text.substr(copied, match.range.offset - copied));
        copied = match.range.offset + match.range.length;
        std::string replacement = full;
        const auto& index = match.groups[0] ? match.groups[0] : match.groups[1];
        if (index) {
            std::string_view digits = text.substr(index->offset, index->length);
            std::size_t value = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error == std::errc() && end == digits.data() + digits.size())
                replacement = value < words.size() ? words[value] : std::string();
        }
        out += quote ? SkillRenderer::shellQuoted(replacement) : replacement;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

std::string SkillRenderer::shellQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::vector<std::string> SkillRenderer::splitArguments(std::string_view arguments)
{
    std::vector<std::string> words;
    std::string word;
    bool started = false;
    char quote = 0;
    bool escaped = false;
    for (char c : arguments) {
        if (escaped) {
            word += c;
            escaped = false;
        } else if (c == '\\' && quote != '\'') {
            escaped = true;
            started = true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            started = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (started)
                words.push_back(std::move(word));
            word.clear();
            started = false;
        } else {
            word += c;
            started = true;
        }
    }
    if (started)
        words.push_back(std::move(word));
    return words;
}

std::string SkillRenderer::render(
    const Skill& skill, const std::string& arguments, const ShellCommandFunction& runShell, std::stop_token token)
{
    auto words = splitArguments(arguments);
    const std::string folder = skill.directory.string();
    static const Regex placeholderTest("\\$ARGUMENTS|\\$\\d+");
    const std::string& body = skill.body;
    bool hasPlaceholder = placeholderTest.matches(body);

    std::string out;
    std::size_t copied = 0;
    for (const auto& match : shellBlocks().allMatches(body)) {
        out += withFolder(substitute(std::string_view(body).substr(copied, match.range.offset - copied), words, arguments, false),
            folder, false);
        copied = match.range.offset + match.range.length;
        const auto& group = match.groups[0] ? match.groups[0] : match.groups[1];
        std::string command = withFolder(substitute(body.substr(group->offset, group->length), words, arguments, true), folder, true);
        std::string output;
        try {
            output = runShell(command, token);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& failure) {
            // The report of a failed command stands in its place, so the
            // model sees that it failed and what it printed.
            output = failure.what();
        }
        while (output.ends_with('\n'))
            output.pop_back();
        out += output;
    }
    out += withFolder(substitute(std::string_view(body).substr(copied), words, arguments, false), folder, false);
    if (!hasPlaceholder && !arguments.empty())
        out += "\n\nARGUMENTS: " + arguments;
    return out;
}

ShellCommandFunction SkillRenderer::runner(bool allowed, ShellCommandFunction shell)
{
    if (allowed)
        return shell;
    return [](const std::string&, std::stop_token) { return std::string(shellDisabledNotice); };
}

std::string SkillRenderer::invocation(const Skill& skill, const std::string& rendered, const std::string& arguments)
{
    std::string text = "The user ran the /" + skill.name + " skill. Follow its instructions below.";
    if (text::trimmingWhitespaceAndNewlines(arguments).empty())
        text += " The user did not add a request: start where the instructions say to start, without describing the "
                "instructions back to the user.";
    return text + "\n\n<skill name=\"" + skill.name + "\">\n" + rendered + "\n</skill>";
}

std::optional<std::string> SkillRenderer::invokedSkillName(std::string_view text)
{
    constexpr std::string_view prefix = "The user ran the /";
    if (!text.starts_with(prefix))
        return std::nullopt;
    std::size_t end = text.find(" skill.");
    if (end == std::string_view::npos || end < prefix.size())
        return std::nullopt;
    std::string_view name = text.substr(prefix.size(), end - prefix.size());
    if (name.empty() || name.find(' ') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

} // namespace zephra
