// Markdown texts as the views' blocks and lines, and what the caches keep.
#include "ZephraAppKit/Transcript/RenderedMarkdown.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Collects the "kind" of each line map, in order.
QStringList kinds(const QVariantList& lines)
{
    QStringList result;
    for (const auto& line : lines)
        result.push_back(line.toMap().value("kind").toString());
    return result;
}

TEST(RenderedMarkdown, LinesGroupIntoParagraphsHeadingsListsAndTables)
{
    // "one" and "two" join into one paragraph with a line break. The blank line ends it. "# Title"
    // ends "three" with no blank line needed. A two-space indent before "-" gives indent 1. "1)"
    // keeps its number as typed. The table's alignment row maps ":-" to leading and "-:" to
    // trailing.
    auto lines = RenderedMarkdown::lines("one\ntwo\n\nthree\n# Title\n  - **item**\n1) first\n> said\n---\n"
                                         "| a | b |\n|:-|-:|\n| 1 |\n| 2 | 3 |",
        false);
    EXPECT_EQ(kinds(lines), QStringList({ "paragraph", "paragraph", "heading", "bullet", "numbered", "quote", "rule", "table" }));
    EXPECT_EQ(lines[0].toMap().value("html"), "one<br>two");
    EXPECT_EQ(lines[2].toMap().value("level"), 1);
    EXPECT_EQ(lines[3].toMap().value("html"), "<b>item</b>");
    EXPECT_EQ(lines[3].toMap().value("indent"), 1);
    EXPECT_EQ(lines[4].toMap().value("number"), "1)");
    auto table = lines[7].toMap();
    EXPECT_EQ(table.value("alignments").toStringList(), QStringList({ "leading", "trailing" }));
    EXPECT_EQ(table.value("header").toStringList(), QStringList({ "a", "b" }));
    auto rows = table.value("rows").toList();
    ASSERT_EQ(rows.size(), 2);
    // The short row "| 1 |" is padded with empty cells to the header's two columns.
    EXPECT_EQ(rows[0].toStringList(), QStringList({ "1", "" })); // padded to the header
}

TEST(RenderedMarkdown, CodeBlocksKeepTheirFenceState)
{
    // The text gives four blocks: prose, a closed bash fence, "then", and an sh fence that never
    // closes and so is marked incomplete.
    auto blocks = RenderedMarkdown::of("Run:\n```bash\nls\n```\nthen\n```sh\necho", true);
    ASSERT_EQ(blocks.size(), 4);
    auto closed = blocks[1].toMap();
    EXPECT_EQ(closed.value("kind"), "code");
    EXPECT_EQ(closed.value("language"), "bash");
    EXPECT_TRUE(closed.value("isComplete").toBool());
    EXPECT_FALSE(blocks[3].toMap().value("isComplete").toBool());
    // Empty text gives no blocks.
    EXPECT_TRUE(RenderedMarkdown::of("", false).isEmpty());
}

TEST(RenderedMarkdown, AStreamingTailIsNeverStored)
{
    // The caches are shared across calls, so they are cleared first to make the counts exact.
    RenderedMarkdown::clearCaches();
    // While streaming, the last block may still grow, so neither it nor the whole text is stored.
    // Only the finished prose block and its inline form are cached.
    RenderedMarkdown::of("first block\n```\ncode\n```\ngrowing **tai", true);
    auto sizes = RenderedMarkdown::cacheSizes();
    EXPECT_EQ(sizes.texts, 0);
    EXPECT_EQ(sizes.blocks, 1); // "first block" only
    EXPECT_EQ(sizes.inlines, 1);

    // A finished render stores the whole text and the tail block. A later streaming call with the
    // same text gives an equal result.
    auto finished = RenderedMarkdown::of("first block\n```\ncode\n```\ngrowing **tail**", false);
    sizes = RenderedMarkdown::cacheSizes();
    EXPECT_EQ(sizes.texts, 1);
    EXPECT_EQ(sizes.blocks, 2);
    EXPECT_EQ(RenderedMarkdown::of("first block\n```\ncode\n```\ngrowing **tail**", true), finished);
}

} // namespace
} // namespace zephra
