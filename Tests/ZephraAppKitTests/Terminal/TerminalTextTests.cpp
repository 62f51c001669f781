/*
 * Checks two text helpers. TerminalText::clean turns raw terminal bytes into the text a screen
 * would show: it replays carriage returns and backspaces, drops escape sequences, control bytes
 * and trailing blanks, and replaces invalid UTF-8. TerminalText::tail keeps only the last whole
 * lines that fit both a line limit and a byte limit, and reports whether anything was cut.
 */
#include "ZephraAppKit/Terminal/TerminalText.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(TerminalText, CleansAsATerminalWouldShow)
{
    // Each case pairs the raw bytes sent to the terminal with the text expected on screen.
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A carriage return moves back to the line start, so "abc\rX" overwrites a and gives "Xbc".
    // Two backspaces over "abcd" land on c. A sequence still open at the end drops everything
    // after it. Trailing blank lines go, but blank lines between text stay.
    const Case cases[] = {
        { "abc\rX", "Xbc" },
        { "abcd\b\bX", "abXd" },
        { "line  \t\nnext", "line\nnext" },
        { "\x1b[32mgreen\x1b[0m", "green" },
        { "\x1b]0;title\x07shown", "shown" },
        { "\x1b]0;title\x1b\\shown", "shown" },
        { "a\x1b]0;never ends", "a" },
        { "a\x1b", "a" },
        { "a\x1b[", "a" },
        { "a\x1b]", "a" },
        { "a\x1b[12", "a" },
        { "a\x1b(Bb", "aBb" }, // only ESC and one character go
        { "a\n\n\nb\n\n", "a\n\n\nb" },
        { "", "" },
        { "a\xff" "b", "a\xEF\xBF\xBD" "b" },
        { "\b\bx", "x" },
        { "a\x01\x7f" "b", "ab" },
        { "tab\there", "tab\there" },
        { "\xc2\x85x", "\xc2\x85x" }, // C1 controls are written like any character
    };
    // PrintToString shows the raw bytes when a case fails, since they may hold unprintable
    // characters.
    for (const auto& test : cases)
        EXPECT_EQ(TerminalText::clean(test.bytes), test.text) << testing::PrintToString(test.bytes);
}

TEST(TerminalText, TailKeepsWholeLinesWithinBothLimits)
{
    using Tail = TerminalText::Tail;
    // The second argument is the most lines kept and the third the most bytes; the flag is true
    // when earlier text was dropped.
    EXPECT_EQ(TerminalText::tail("1\n2\n3", 2, 100), (Tail { "2\n3", true }));
    EXPECT_EQ(TerminalText::tail("1\n2\n3", 3, 100), (Tail { "1\n2\n3", false }));
    EXPECT_EQ(TerminalText::tail("1\n2\n3", 9, 100), (Tail { "1\n2\n3", false }));
    // The last line alone is 13 bytes, which is over the 5-byte limit, so no whole line fits:
    // empty and cut.
    EXPECT_EQ(TerminalText::tail("short\nmuch too long", 9, 5), (Tail { "", true }));
    EXPECT_EQ(TerminalText::tail("", 9, 5), (Tail { "", false }));
    // "bb\ncc" is 5 bytes: the joining line feed counts.
    EXPECT_EQ(TerminalText::tail("a\nbb\ncc", 9, 5), (Tail { "bb\ncc", true }));
    // "bb\ncc" needs 5 bytes and only 4 are allowed, so only "cc" remains.
    EXPECT_EQ(TerminalText::tail("a\nbb\ncc", 9, 4), (Tail { "cc", true }));
    // A trailing line feed is kept, and 4 bytes fit within 10, so nothing is cut.
    EXPECT_EQ(TerminalText::tail("end\n", 9, 10), (Tail { "end\n", false }));
    // A limit of zero lines keeps nothing, and dropping "x" counts as a cut.
    EXPECT_EQ(TerminalText::tail("x", 0, 10), (Tail { "", true }));
}

} // namespace
} // namespace zephra
