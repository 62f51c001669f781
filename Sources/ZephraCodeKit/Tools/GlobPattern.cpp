#include "ZephraCodeKit/Tools/GlobPattern.h"

#include "ZephraModelKit/Support/Text.h"

#include <vector>

namespace zephra::Glob {

namespace {

// The pattern is read by user-perceived characters, so a "*" carrying a
// combining mark is a literal character, not a wildcard.
std::vector<std::string_view> characters(std::string_view pattern)
{
    std::vector<std::string_view> result;
    while (!pattern.empty()) {
        auto next = text::graphemePrefix(pattern, 1);
        if (next.empty())
            next = pattern.substr(0, 1);
        result.push_back(next);
        pattern.remove_prefix(next.size());
    }
    return result;
}

std::string classText(const std::vector<std::string_view>& chars, std::size_t from, std::size_t to)
{
    std::string result;
    for (std::size_t i = from; i < to; ++i) {
        std::string_view c = chars[i];
        if (i == from && c == "!") {
            result += '^';
            continue;
        }
        // Inside an ICU class these would nest a set or start an operator.
        if (c == "\\" || c == "[" || c == "&")
            result += '\\';
        result += c;
    }
    return result;
}

} // namespace

std::string translated(std::string_view pattern)
{
    auto chars = characters(pattern);
    std::string expression = "^";
    int openGroups = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::string_view c = chars[i];
        auto at = [&](std::size_t index, std::string_view expected) {
            return index < chars.size() && chars[index] == expected;
        };
        if (c == "*" && at(i + 1, "*") && at(i + 2, "/")) {
            expression += "(?:.*/)?";
            i += 2;
        } else if (c == "*" && at(i + 1, "*")) {
            expression += ".*";
            i += 1;
        } else if (c == "*") {
            expression += "[^/]*";
        } else if (c == "?") {
            expression += "[^/]";
        } else if (c == "{") {
            expression += "(?:";
            ++openGroups;
        } else if (c == "," && openGroups > 0) {
            expression += '|';
        } else if (c == "}" && openGroups > 0) {
            expression += ')';
            --openGroups;
        } else if (c == "[") {
            std::size_t close = i + 1;
            while (close < chars.size() && chars[close] != "]")
                ++close;
            if (close == chars.size()) {
                expression += "\\[";
                continue;
            }
            expression += '[';
            expression += classText(chars, i + 1, close);
            expression += ']';
            i = close;
        } else {
            expression += Regex::escapedPattern(c);
        }
    }
    expression += '$';
    return expression;
}

std::optional<Regex> regex(std::string_view pattern)
{
    try {
        return Regex(translated(pattern));
    } catch (const RegexError&) {
        return std::nullopt;
    }
}

Matcher::Matcher(Regex regex, std::unique_ptr<GrepAutomaton> automaton)
    : m_regex(std::move(regex))
    , m_automaton(std::move(automaton))
{
}

bool Matcher::matches(std::string_view path) const
{
    // The automaton reads one line; a name holding a line feed goes to ICU.
    if (m_automaton && path.find('\n') == std::string_view::npos) {
        if (auto decided = m_automaton->matches(path, m_cache))
            return *decided;
    }
    return m_regex.matches(path);
}

std::optional<Matcher> matcher(std::string_view pattern)
{
    auto expression = translated(pattern);
    try {
        return Matcher(Regex(expression), GrepAutomaton::compile(expression, false));
    } catch (const RegexError&) {
        return std::nullopt;
    }
}

} // namespace zephra::Glob
