#include "zephra-code/TerminalText.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(TerminalTextTests, ControlsAreShownNotObeyed)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        { "plain text\twith a tab\n", "plain text\twith a tab\n" },
        { "\x1b]0;new title\x07", "^[]0;new title^G" }, // terminal title
        { "\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G" }, // clipboard write
        { "\x1b[2J\x1b[H", "^[[2J^[[H" }, // clear and home
        { "a\rb\bc\x7f", "a^Mb^Hc^?" },
        { std::string("nul\0here", 8), "nul^@here" },
        { "\xc2\x9b" "31m", "<U+009B>31m" }, // C1 CSI
        { "ação — 日本 🙂", "ação — 日本 🙂" },
        { "\xff\xfe broken", "\xff\xfe broken" }, // not ours to mend, and obeys nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText::visibleControls(c.text), c.shown) << c.text;
}

TEST(TerminalTextTests, CommandsAlsoShowBidirectionalMarks)
{
    std::string command = "ls \xe2\x80\xae" "txt.exe\xe2\x80\xac; echo \xe2\x81\xa6x\xe2\x81\xa9";
    EXPECT_EQ(TerminalText::visibleControlsAndBidi(command), "ls <U+202E>txt.exe<U+202C>; echo <U+2066>x<U+2069>");
    EXPECT_EQ(TerminalText::visibleControls(command), command);
}
