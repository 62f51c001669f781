#pragma once

#include "ZephraModelKit/Support/Regex.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Glob patterns, matched against whole path texts, in two dialects.
//
// `files` (the Glob and Grep tools, memory rules): "**/" is any number of
// whole folders, "**" anything, "*" a run within one path component, "?" one
// character other than "/", "{a,b}" alternatives, "[...]" a class ("[!...]"
// negated; "[:digit:]" and the other named classes inside it). There is no
// escape character. The pattern is read by user-perceived characters, so a
// "*" carrying a combining mark is a literal. The meaning is that of the
// anchored ICU expression `translated` gives (with "." matching every
// character); `matcher` answers the same without backtracking, in time
// linear in the path.
//
// `pathRule` (permission rules' path patterns): only "**/", "**", "*" and "?"
// are special, read byte by byte; braces and brackets are literal. Its
// expression is a piece that the rule anchors itself, matched with "."
// crossing line separators.
namespace Glob {

enum class Dialect { files, pathRule };

// The pattern's ICU expression, unanchored.
std::string expression(std::string_view pattern, Dialect dialect);

// The expression text of a `files` pattern, "^...\z"; "." in it must match
// line separators too.
std::string translated(std::string_view pattern);

// The translation compiled by ICU: the reference for the matcher. Nothing
// when it does not compile (an unclosed "{", a reversed range, an unknown
// named class).
std::optional<Regex> regex(std::string_view pattern);

// A pattern compiled to a finite automaton, simulated state set by state
// set. Keeps scratch state, so one matcher serves one thread at a time.
class Matcher {
public:
    struct Program;
    explicit Matcher(std::unique_ptr<Program> program);
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;
    bool matches(std::string_view path) const;

private:
    std::unique_ptr<Program> m_program;
};

std::optional<Matcher> matcher(std::string_view pattern);

} // namespace Glob

} // namespace zephra
