#pragma once

#include "ZephraCodeKit/Tools/GrepAutomaton.h"
#include "ZephraModelKit/Support/Regex.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Glob patterns as anchored regular expressions, matched against whole path
// texts: "**/" is any number of whole folders, "**" anything, "*" a run within
// one path component, "?" one character other than "/", "{a,b}" alternatives,
// "[...]" a class ("[!...]" negated). There is no escape character.
namespace Glob {

// The expression text, "^...$".
std::string translated(std::string_view pattern);

// Nothing when the translation does not compile (an unclosed "{", an empty class).
std::optional<Regex> regex(std::string_view pattern);

// The compiled expression with a faster path for ASCII paths, giving the same
// answers. Keeps a cache, so one matcher serves one thread at a time.
class Matcher {
public:
    explicit Matcher(Regex regex, std::unique_ptr<GrepAutomaton> automaton);
    bool matches(std::string_view path) const;

private:
    Regex m_regex;
    std::unique_ptr<GrepAutomaton> m_automaton;
    mutable GrepAutomaton::Cache m_cache;
};

std::optional<Matcher> matcher(std::string_view pattern);

} // namespace Glob

} // namespace zephra
