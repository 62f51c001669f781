#include "ZephraModelKit/ByteLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephra {
namespace {

// Every line the splitter gives for `bytes`, the rest from finish() last.
std::vector<std::string> split(std::string_view bytes)
{
    ByteLines lines;
    std::vector<std::string> result;
    for (char byte : bytes) {
        if (auto line = lines.append(static_cast<std::uint8_t>(byte)))
            result.push_back(*line);
    }
    if (auto rest = lines.finish())
        result.push_back(*rest);
    return result;
}

using Lines = std::vector<std::string>;

TEST(ByteLinesTests, SplitsAtEveryTerminator)
{
    struct Case {
        std::string_view bytes;
        Lines expected;
    };
    Case cases[] = {
        { "a\r\nb\n", { "a", "b" } },
        { "\n\n", {} },
        { "x", { "x" } },
        { "x\n", { "x" } },
        { "a\vb\fc\rd", { "a", "b", "c", "d" } },
        { "a\xC2\x85" "b", { "a", "b" } },
        { "a\xE2\x80\xA8" "b\xE2\x80\xA9", { "a", "b" } },
        { "\xE2\x80\xA8\xE2\x80\xA9\r\n", {} },
        { "caf\xC3\xA9\n\xE2\x82\xAC", { "caf\xC3\xA9", "\xE2\x82\xAC" } },
    };
    for (auto& c : cases)
        EXPECT_EQ(split(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
}

TEST(ByteLinesTests, SeparatorBytesWithoutTheirLeadStayInTheLine)
{
    // Alone, 0x85, 0xA8 and 0xA9 are invalid UTF-8 and come back as U+FFFD.
    struct Case {
        std::string_view bytes;
        Lines expected;
    };
    Case cases[] = {
        { "a\xA8" "b\n", { "a\xEF\xBF\xBD" "b" } },
        { "a\x80\xA9" "b", { "a\xEF\xBF\xBD\xEF\xBF\xBD" "b" } },
        { "a\x85", { "a\xEF\xBF\xBD" } },
        { "\xC2\xA8\n", { "\xC2\xA8" } }, // U+00A8, not a separator
    };
    for (auto& c : cases)
        EXPECT_EQ(split(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
}

TEST(ByteLinesTests, InvalidUTF8IsReplaced)
{
    EXPECT_EQ(split("ok\xFF\xFEgo\n"), (Lines { "ok\xEF\xBF\xBD\xEF\xBF\xBDgo" }));
    // A multi-byte sequence cut short by a line feed.
    EXPECT_EQ(split("\xC3\n"), (Lines { "\xEF\xBF\xBD" }));
}

TEST(ByteLinesTests, LineComesBackOnTheByteThatCompletesTheTerminator)
{
    ByteLines lines;
    for (char byte : std::string_view("ab\xE2\x80"))
        EXPECT_EQ(lines.append(static_cast<std::uint8_t>(byte)), std::nullopt);
    EXPECT_EQ(lines.append(0xA8), "ab");
    EXPECT_EQ(lines.finish(), std::nullopt);
}

TEST(ByteLinesTests, FinishEmptiesTheSplitter)
{
    ByteLines lines;
    lines.append('x');
    EXPECT_EQ(lines.finish(), "x");
    EXPECT_EQ(lines.finish(), std::nullopt);
    lines.append('y');
    EXPECT_EQ(lines.append('\n'), "y");
}

} // namespace
} // namespace zephra
