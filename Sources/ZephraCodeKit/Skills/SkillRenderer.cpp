#include "ZephraCodeKit/Skills/SkillRenderer.h"

#include "ZephraModelKit/Support/ShellQuoting.h"
#include "ZephraModelKit/ConversationText.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <charconv>
#include <vector>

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

// Where a piece of a command stands, as bash reads the text before it.
enum class Quoting { bare, single, ansiC, doubled };

// `value` as literal text where it stands in a command, leaving the quoting
// as it found it: bare, one single-quoted word; inside double quotes, with
// the four characters special there escaped ("${ZEPHRA_SKILL_DIR}/run.sh"
// in double quotes stays one path); inside single quotes, with each quote
// closed, escaped and reopened.
std::string quotedFor(Quoting quoting, std::string_view value)
{
    switch (quoting) {
    case Quoting::bare:
        return shellquote::word(value);
    case Quoting::single:
        return shellquote::insideSingleQuotes(value);
    case Quoting::ansiC:
        return shellquote::insideDollarQuotes(value);
    case Quoting::doubled:
        return shellquote::insideDoubleQuotes(value);
    }
    return {};
}

// Walks a command once, left to right, telling the quoting in force at each
// place asked for. Command substitutions and backquotes open a fresh, bare
// level, also inside double quotes.
class QuotingWalk {
public:
    explicit QuotingWalk(std::string_view command)
        : m_command(command)
    {
    }

    // `value` as literal text at `end`; places are asked for in increasing
    // order.
    std::string quoted(std::size_t end, std::string_view value)
    {
        for (; m_at < end; ++m_at)
            step(m_command[m_at], m_at + 1 < m_command.size() ? m_command[m_at + 1] : '\0');
        std::string text = quotedFor(m_levels.back().quoting, value);
        // Bash finds a backquote's end before it reads any quotes inside, and
        // takes one backslash off "\\", "\`" and "\$" (and "\"" inside
        // double quotes) first: each enclosing backquote escapes once more.
        for (auto level = m_levels.rbegin(); level != m_levels.rend(); ++level) {
            if (level->closer != '`')
                continue;
            std::string escaped;
            for (char c : text) {
                if (c == '\\' || c == '`' || c == '$' || (c == '"' && level->inDoubleQuotes))
                    escaped += '\\';
                escaped += c;
            }
            text = std::move(escaped);
        }
        return text;
    }

private:
    struct Level {
        Quoting quoting = Quoting::bare;
        char closer = 0; // ')' for "$(", '`' for a backquote, none at the top
        int parentheses = 0;
        bool inDoubleQuotes = false; // opened inside double quotes
    };

    void step(char c, char next)
    {
        Level& level = m_levels.back();
        switch (level.quoting) {
        case Quoting::single:
            if (c == '\'')
                level.quoting = Quoting::bare;
            break;
        case Quoting::ansiC:
            if (c == '\\')
                ++m_at;
            else if (c == '\'')
                level.quoting = Quoting::bare;
            break;
        case Quoting::doubled:
            if (c == '\\') {
                ++m_at;
            } else if (c == '"') {
                level.quoting = Quoting::bare;
            } else if (c == '$' && next == '(') {
                m_levels.push_back({ Quoting::bare, ')' });
                ++m_at;
            } else if (c == '`') {
                m_levels.push_back({ Quoting::bare, '`', 0, true });
            }
            break;
        case Quoting::bare:
            if (c == '\\') {
                ++m_at;
            } else if (c == '\'') {
                level.quoting = Quoting::single;
            } else if (c == '$' && next == '\'') {
                level.quoting = Quoting::ansiC;
                ++m_at;
            } else if (c == '"') {
                level.quoting = Quoting::doubled;
            } else if (c == '$' && next == '(') {
                m_levels.push_back({ Quoting::bare, ')' });
                ++m_at;
            } else if (c == '`') {
                if (level.closer == '`')
                    m_levels.pop_back();
                else
                    m_levels.push_back({ Quoting::bare, '`' });
            } else if (c == '(') {
                ++level.parentheses;
            } else if (c == ')') {
                if (level.parentheses > 0)
                    --level.parentheses;
                else if (level.closer == ')')
                    m_levels.pop_back();
            }
            break;
        }
    }

    std::string_view m_command;
    std::size_t m_at = 0;
    std::vector<Level> m_levels = std::vector<Level>(1);
};

// The skill folder, put in last so that nothing in its name is read as a
// placeholder or a block; inside commands quoted for where it stands, so a
// folder named "a;touch x", "$(id)" or "a\"b" runs nothing.
std::string withFolder(const std::string& text, const std::string& folder, bool quoted)
{
    std::string out;
    std::size_t copied = 0;
    QuotingWalk walk(text);
    for (std::size_t at = 0; at < text.size();) {
        auto placeholder = std::find_if(std::begin(folderPlaceholders), std::end(folderPlaceholders),
            [&](std::string_view candidate) { return std::string_view(text).substr(at).starts_with(candidate); });
        if (placeholder == std::end(folderPlaceholders)) {
            ++at;
            continue;
        }
        out.append(text, copied, at - copied);
        out += quoted ? walk.quoted(at, folder) : folder;
        at += placeholder->size();
        copied = at;
    }
    return out.append(text, copied);
}

std::string substitute(std::string_view text, const std::vector<std::string>& words, const std::string& full, bool quote)
{
    std::string out;
    std::size_t copied = 0;
    QuotingWalk walk(text);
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
        // In double quotes a single-quoted argument would be no quoting at
        // all: "$ARGUMENTS" given "$(id)" ran it.
        out += quote ? walk.quoted(match.range.offset, replacement) : replacement;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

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
    std::string text = std::string(ConversationText::skillRunPrefix) + skill.name + " skill. Follow its instructions below.";
    if (text::trimmingWhitespaceAndNewlines(arguments).empty())
        text += " The user did not add a request: start where the instructions say to start, without describing the "
                "instructions back to the user.";
    return text + "\n\n<skill name=\"" + skill.name + "\">\n" + rendered + "\n</skill>";
}

} // namespace zephra
