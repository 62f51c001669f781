#include "ZephraAppKit/Terminal/TerminalInputTracker.h"

#include <gtest/gtest.h>

#include <string>

namespace zephra {
namespace {

TEST(TerminalInputTracker, TellsWhenTheParserIsAtRestAndTextIsPlain)
{
    struct Case {
        std::string bytes;
        bool atRest;
        bool plain;
    };
    const Case cases[] = {
        { "hello\r\n", true, true },
        { "\x1b[1;31mred\x1b[0m", true, true },
        { "\x1b[1;3", false, true }, // a sequence cut by the end of the output
        { "\x1b]0;title", false, true },
        { "\x1b]0;title\x07", true, true },
        { "\x1b]0;title\x1b\\", true, true },
        { "\x1bP$qr", false, true },
        { "\x1b]0;ti\x18tle", true, true }, // cancelled
        { "\x1b", false, true },
        { "\x1b(0", true, false }, // line drawing in G0
        { "\x1b(0\x1b(B", true, true },
        { "\x1b)0", true, true }, // G1 designated, not shifted in
        { "\x1b)0\x0e", true, false },
        { "\x1b)0\x0e\x0f", true, true },
        { "\x1b*0\x1bn", true, false },
        { "\x1bN", true, false }, // a single shift takes the next character
        { "\x1bNx", true, true },
        { "\x1b(0\x1b" "c", true, true }, // a full reset
        { "\x1b[?1049h", true, true },
        { "\x1b]0;a\x1b[", false, true }, // a string left for a new sequence
    };
    for (const auto& entry : cases) {
        TerminalInputTracker tracker;
        tracker.consume(entry.bytes);
        EXPECT_EQ(tracker.atRest(), entry.atRest) << testing::PrintToString(entry.bytes);
        EXPECT_EQ(tracker.plainCharacters(), entry.plain) << testing::PrintToString(entry.bytes);
        // Byte by byte gives the same.
        TerminalInputTracker split;
        for (char c : entry.bytes)
            split.consume(std::string(1, c));
        EXPECT_EQ(split.atRest(), entry.atRest) << testing::PrintToString(entry.bytes);
        EXPECT_EQ(split.plainCharacters(), entry.plain) << testing::PrintToString(entry.bytes);
    }
}

} // namespace
} // namespace zephra
