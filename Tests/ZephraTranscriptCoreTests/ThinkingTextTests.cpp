// Bold stage titles of thinking text, and the next steps of an answer.
#include "ZephraTranscriptCore/NextSteps.h"
#include "ZephraTranscriptCore/ThinkingText.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// A bold title glued to the end of a sentence moves to its own paragraph only when a blank line
// follows it. The cases show that titles at the start, titles followed by a single line feed,
// titles at the very end, one-character titles, 81-character titles and titles containing a star
// are all left alone.
TEST(ThinkingText, Normalized)
{
    const std::string eightyOne(81, 'x');
    const std::pair<std::string, std::string> cases[] = {
        { "Read the code.**Planning the fix**\n\nNext I will…", "Read the code.\n\n**Planning the fix**\n\nNext I will…" },
        { "This is **key**\n\nMore", "This is \n\n**key**\n\nMore" },
        { "**Start**\n\nx", "**Start**\n\nx" },
        { "a.**One line**\nb", "a.**One line**\nb" },
        { "a.**At the end**", "a.**At the end**" },
        { "a.**x**\n\nb", "a.**x**\n\nb" },
        { "a.**" + eightyOne + "**\n\nb", "a.**" + eightyOne + "**\n\nb" },
        { "a.**st*ar**\n\nb", "a.**st*ar**\n\nb" },
        { "a.**One**\n\nb.**Two**\n\nc", "a.\n\n**One**\n\nb.\n\n**Two**\n\nc" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ThinkingText::normalized(text), expected) << text;
}

// The last bold title that stands as a heading wins. A glued title counts when a blank line
// follows it, but not when it ends the text. Spaces, including a no-break space, are trimmed from
// the title.
TEST(ThinkingText, LatestHeading)
{
    EXPECT_EQ(ThinkingText::latestHeading("**Reading code**\n\nI looked.\n\n**Writing tests**\n\nNow…"), "Writing tests");
    EXPECT_EQ(ThinkingText::latestHeading("I read.**Glued title**\n\nthen"), "Glued title");
    EXPECT_EQ(ThinkingText::latestHeading("no bold here"), std::nullopt);
    EXPECT_EQ(ThinkingText::latestHeading("see **this** now"), std::nullopt);
    EXPECT_EQ(ThinkingText::latestHeading("first\n**Last line**"), "Last line");
    EXPECT_EQ(ThinkingText::latestHeading("**Old**\n\nI read.**Glued at the end**"), "Old");
    EXPECT_EQ(ThinkingText::latestHeading("**  Spaced\u00A0**\nx"), "Spaced");
}

// The next-steps block and the whitespace before it are cut from the text. Empty items are
// dropped, and at most three are kept. A partial tag at the end, as seen while streaming, is
// hidden. Text after the closing tag is dropped. Text without a tag is returned as given, and
// items are trimmed of line separators and line feeds.
TEST(NextSteps, Split)
{
    using Split = NextSteps::Split;
    const std::pair<std::string, Split> cases[] = {
        { "Done.\n\n<next-steps>Run the tests | Open a PR</next-steps>", { "Done.", { "Run the tests", "Open a PR" } } },
        { "x<next-steps>a | | b |  </next-steps>", { "x", { "a", "b" } } },
        { "x<next-steps>1|2|3|4|5</next-steps>", { "x", { "1", "2", "3" } } },
        { "x <next-steps></next-steps>", { "x", {} } },
        { "Done.\n<next-st", { "Done.", {} } },
        { "Done.\n<", { "Done.", {} } },
        { "Done.\n<next-steps>Run th", { "Done.", {} } },
        { "Use a < b", { "Use a < b", {} } },
        { "  untouched \n", { "  untouched \n", {} } },
        { "A<next-steps>x</next-steps>B", { "A", { "x" } } },
        { "A<next-steps>\u2028 x \n| y</next-steps>", { "A", { "x", "y" } } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NextSteps::split(text), expected) << text;
}

} // namespace
} // namespace zephra
