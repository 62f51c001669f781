/*
 * Checks VisibleText::shown under its four styles with tables of raw text and the exact text each
 * style must produce. The terminal style turns control characters into caret or U+ marks so escape
 * sequences are displayed instead of acted on; terminalCommand also marks bidirectional controls;
 * pictures uses symbol characters for layout bytes and replacement characters for bad UTF-8;
 * fileName keeps text as it is but escapes bytes that are not UTF-8.
 */
#include "ZephraModelKit/Support/VisibleText.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

struct Case {
    std::string text;
    std::string shown;
};

// Runs every row against the one style given, naming the input on failure.
void expectShown(const VisibleText::Style& style, const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(VisibleText::shown(c.text, style), c.shown) << c.text;
}

TEST(VisibleText, TerminalShowsControlsInsteadOfObeyingThem)
{
    // Tab and newline pass through; other C0 controls and DEL take caret notation, a C1 control a
    // U+ mark, and ill-formed bytes are copied unchanged.
    expectShown(VisibleText::terminal, {
        { "plain text\twith a tab\n", "plain text\twith a tab\n" },
        { "\x1b]0;new title\x07", "^[]0;new title^G" }, // terminal title
        { "\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G" }, // clipboard write
        { "\x1b[2J\x1b[H", "^[[2J^[[H" }, // clear and home
        { "a\rb\bc\x7f", "a^Mb^Hc^?" },
        { std::string("nul\0here", 8), "nul^@here" },
        { "\xc2\x9b" "31m", "<U+009B>31m" }, // C1 CSI
        { "ação — 日本 🙂", "ação — 日本 🙂" },
        { "\xff\xfe broken", "\xff\xfe broken" }, // not ours to mend, and obeys nothing
    });
}

TEST(VisibleText, CommandsAlsoShowBidirectionalMarks)
{
    std::string command = "ls \xe2\x80\xae" "txt.exe\xe2\x80\xac; echo \xe2\x81\xa6x\xe2\x81\xa9";
    EXPECT_EQ(VisibleText::shown(command, VisibleText::terminalCommand), "ls <U+202E>txt.exe<U+202C>; echo <U+2066>x<U+2069>");
    EXPECT_EQ(VisibleText::shown(command, VisibleText::terminal), command);
}

TEST(VisibleText, PicturesShowLayoutCharactersAsMarks)
{
    // Unlike terminal, newline, tab and DEL are replaced by symbol characters here, and each
    // maximal ill-formed run becomes one replacement character.
    expectShown(VisibleText::pictures, {
        { "plain/ação.txt", "plain/ação.txt" },
        { "new\nline\ttab\x7F", "new\xE2\x90\x8Aline\xE2\x90\x89tab\xE2\x90\xA1" },
        { "\xE2\x80\xAEtxt.exe", "<U+202E>txt.exe" },
        { "a\xE2\x81\xA6" "b\xC2\x85", "a<U+2066>b<U+0085>" },
        { "bad\xFF", "bad\xEF\xBF\xBD" },
        { "cut\xF0\x9F\x98", "cut\xEF\xBF\xBD" }, // one mark for one maximal subpart
    });
}

TEST(VisibleText, FileNamesShowBytesThatAreNotUTF8AsEscapes)
{
    // Each byte of an ill-formed sequence gets its own backslash escape, while a literal
    // backslash-x in valid text is left alone, so escapes and real names can look alike.
    expectShown(VisibleText::fileName, {
        { "plain.txt", "plain.txt" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "caf\xE9", "caf\\xE9" },
        { "\xC3(", "\\xC3(" },
        { "\xED\xA0\x80", "\\xED\\xA0\\x80" }, // a surrogate
        { "\xF0\x9F\x98", "\\xF0\\x9F\\x98" }, // cut short
        { "a\\xE9", "a\\xE9" }, // an escape-like name that is valid text
        { "tab\there", "tab\there" }, // controls are the file's own name
    });
}

} // namespace
} // namespace zephra
