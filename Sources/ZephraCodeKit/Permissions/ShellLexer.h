#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The one reader of bash's lexical rules in the permission layer: quotes,
// escapes, backslash-newline joining, comments, parameter expansions,
// substitutions and here-documents. The command split, the word split and
// quote removal all go through it, so they cannot disagree on where a quote
// or a word ends.
//
// It fails closed: `understood` stays true only while every construct met
// belongs to the small set the reader follows exactly (literal and plainly
// quoted words, "$name" and "${name}" with the plain operators, here-
// documents whose bodies cannot run anything). Past anything else it still
// finds the ends as bash would, best effort, so the commands inside can be
// listed, but the line as a whole is not understood.
class ShellLexer {
public:
    enum class Kind : std::uint8_t {
        word,
        redirection, // an operator with its descriptor digits; the target is the next word
        separator,   // ";", "&", "&&", "||", "|", "|&", a line feed, and the case terminators
        open,        // "("
        close,       // ")"
    };

    struct Token {
        Kind kind;
        std::size_t start;
        std::size_t end;
    };

    // A command line bash runs from inside the text: the contents of a
    // substitution, or one line of a here-document body. `at` orders it
    // among the simple commands of the text.
    struct Inner {
        std::string text;
        std::size_t at = 0;
        bool isBodyLine = false;
    };

    struct Lexed {
        std::vector<Token> tokens;
        std::vector<Inner> inner;
        bool understood = true;
    };

    // `bodyLine`: the text is one line of a here-document body read as if it
    // were a command line; only expansions count against it there.
    static Lexed lex(std::string_view text, bool bodyLine = false);

    struct Unquoted {
        std::string text;
        bool expands = false;
        bool globs = false;
    };

    // Quote removal of one word as bash does it. What bash would still
    // expand stays as written and makes the word `expands`.
    static Unquoted unquote(std::string_view word);
};

} // namespace zephra
