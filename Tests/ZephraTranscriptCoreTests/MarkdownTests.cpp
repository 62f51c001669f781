// Markdown blocks, lines and tables: the rules' cases, agreement with
// cmark-gfm where the two grammars agree, and the streaming form.
#include "ZephraModelKit/Support/Text.h"
#include "ZephraTranscriptCoreTests/CommonMarkReference.h"

#include "ZephraTranscriptCore/MarkdownBlocks.h"
#include "ZephraTranscriptCore/MarkdownLines.h"
#include "ZephraTranscriptCore/MarkdownSupport.h"
#include "ZephraTranscriptCore/MarkdownTable.h"

#include <gtest/gtest.h>

#include <random>

namespace zephra {
namespace {

// Wraps text as a prose block so the case tables can list the expected blocks briefly.
MarkdownBlock prose(std::string text)
{
    return { MarkdownBlock::Text { std::move(text) } };
}

// Builds an expected code block; complete defaults to true, so only the cases with an open fence
// pass the flag.
MarkdownBlock code(std::optional<std::string> language, std::string body, bool complete = true)
{
    return { MarkdownBlock::Code { std::move(language), std::move(body), complete } };
}

// Each case gives an input and the full list of blocks that the whole parse must produce.
TEST(MarkdownBlocks, CutsProseAndFences)
{
    struct Case {
        std::string text;
        std::vector<MarkdownBlock> blocks;
    };
    // The cases show these rules. Blank-only input gives no blocks. An unclosed fence gives an
    // incomplete block that keeps its trailing line feed. A line of four backticks opens no fence.
    // Only the first word after the backticks is the language. A line with backticks followed by a
    // word does not close a fence, while trailing spaces or up to three spaces of indentation
    // still let it close. A carriage return stays in both the language and the body. Blank lines
    // at the ends of prose are dropped, but the inner ones and the inner indentation are kept.
    const Case cases[] = {
        { "", {} },
        { "\n  \n\t\n", {} },
        { "intro\n```js\nlet x = 1\n```\noutro", { prose("intro"), code("js", "let x = 1"), prose("outro") } },
        { "Look:\n```py\nprint(1)\n", { prose("Look:"), code("py", "print(1)\n", false) } },
        { "Look:\n```py", { prose("Look:"), code("py", "", false) } },
        { "```\n```", { code(std::nullopt, "") } },
        { "````\n    ```\n\t```", { prose("````\n    ```\n\t```") } },
        { "```swift  extra words\n  a\n```js\n```  \nx", { code("swift", "  a\n```js"), prose("x") } },
        { "```\na\n   ```", { code(std::nullopt, "a") } },
        { "```js\r\na\r\n```\r\n", { code("js\r", "a\r") } }, // the closing fence may end in a carriage return
        { "```   \nx\n```\n\n\n```\ny\n```", { code(std::nullopt, "x"), code(std::nullopt, "y") } },
        { "\n\n  a\n\n b  \n\n", { prose("a\n\n b") } },
    };
    // The input is written out with each failure so the message names the case.
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownBlocks::parse(c.text), c.blocks) << c.text;
}

// Complete fences at the start of a line, where GFM agrees: same info word
// and the same body. (cmark-gfm ends a literal with a line feed; strips a
// fence's own indentation from its lines; lets a longer fence close.)
TEST(MarkdownBlocks, CodeBlocksAgreeWithCmarkGfm)
{
    // Each document keeps to fences at the start of a line. The "  ```sh" document indents both
    // fences by the same two spaces, and the last document adds trailing spaces after a closing
    // fence.
    const std::string documents[] = {
        "intro\n\n```js\nlet x = 1;\n  indented();\n```\n\noutro\n",
        "```\nno info\n\n\nblank lines kept\n```\n",
        "```python extra words\nprint('<tag> & \"q\"')\n```\n",
        "  ```sh\nls -la\n  ```\n",
        "```\n```\n",
        "a\n\n```c\nint x;\n```\nb\n\n```go\nfunc f() {}\n```   \n",
    };
    for (const std::string& document : documents) {
        // Only the code blocks are kept, because the reference reports nothing else.
        std::vector<MarkdownBlock::Code> ours;
        for (const MarkdownBlock& block : MarkdownBlocks::parse(document))
            if (const auto* c = std::get_if<MarkdownBlock::Code>(&block.value))
                ours.push_back(*c);
        std::vector<testing::cmark::CodeBlock> theirs = testing::cmark::codeBlocks(document);
        // An assertion here, not an expectation, stops indexing past the end of the shorter list
        // when the counts differ.
        ASSERT_EQ(ours.size(), theirs.size()) << document;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Every fence in these documents closes, so every block must be complete.
            EXPECT_TRUE(ours[i].isComplete);
            // Only the first word of the reference's info string is compared. For example, "python
            // extra words" becomes "python". When there is no space, find returns npos and substr
            // takes the whole string. A missing language compares as empty.
            EXPECT_EQ(ours[i].language.value_or(""), theirs[i].info.substr(0, theirs[i].info.find(' ')));
            // The reference literal ends in a line feed when it is not empty, so one is added to a
            // non-empty body. For "```\n```\n" both sides are empty.
            EXPECT_EQ(ours[i].body.empty() ? "" : ours[i].body + "\n", theirs[i].literal) << document;
        }
    }
}

// Streaming: fed in random pieces, the blocks always equal a whole parse of
// the text so far.
TEST(IncrementalMarkdownBlocks, EqualsAWholeParseWhileStreaming)
{
    // The text covers a blank line inside a fence, an indented fence whose body line ends in a
    // carriage return, trailing spaces after a closing fence, and an unclosed fence whose last
    // line is two backticks, so pieces often end partway through a marker.
    const std::string answer = "Intro line\n\n```js\nlet x = 1;\n\n```\nmiddle **bold**\n- a\n- b\n"
                               "   ```py extra\nprint(1)\r\n   ```  \n\n```\nopen fence at the end\n  ``";
    // A fixed seed gives the same piece lengths on every run, so a failure can be repeated.
    std::mt19937 random(1107);
    // The generator is not reseeded, so each of the 50 runs cuts the text at different points.
    for (int run = 0; run < 50; ++run) {
        IncrementalMarkdownBlocks blocks;
        std::size_t at = 0;
        while (at < answer.size()) {
            // Each piece is 1 to 7 bytes long.
            std::size_t length = 1 + random() % 7;
            blocks.append(std::string_view(answer).substr(at, length));
            // The last piece can run past the end; substr clamps it, and this keeps the offset
            // clamped too.
            at = std::min(answer.size(), at + length);
            // Blocks are compared after every piece, and the failure message shows how far the
            // text had got.
            ASSERT_EQ(blocks.blocks(), MarkdownBlocks::parse(answer.substr(0, at))) << at;
        }
        // A text that does not extend the current one starts over.
        blocks.update("new\n```\nx");
        // Replacing the text with one that is not an extension must give exactly a fresh parse.
        ASSERT_EQ(blocks.blocks(), MarkdownBlocks::parse("new\n```\nx"));
        // This text extends the previous one by a closing fence, so the open block must now read
        // as complete.
        blocks.update("new\n```\nx\n```");
        ASSERT_EQ(blocks.blocks(), MarkdownBlocks::parse("new\n```\nx\n```"));
    }
}

// Turns a line into text so the expected values read as strings. Bullets and numbered items show
// their indent, and a numbered item shows its number with its delimiter. The one alternative not
// named here prints "blank".
std::string describe(const MarkdownLine& line)
{
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, MarkdownLine::Heading>)
                return "heading " + std::to_string(value.level) + ": " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Bullet>)
                return "bullet " + std::to_string(value.indent) + ": " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Numbered>)
                return "ordered " + std::to_string(value.indent) + " " + value.number + ": " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Quote>)
                return "quote: " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Paragraph>)
                return "paragraph: " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Rule>)
                return "rule";
            else
                return "blank";
        },
        line.value);
}

// The cases show these rules. A carriage return is not whitespace. A heading needs one to six
// hashes and a space, and it keeps any closing hashes. Two spaces or one tab make one indent
// level. A marker must be followed by a space, not a tab or a combining mark. A number may have up
// to nine digits. A quote strips one ">" even after four spaces. A rule needs spaced markers here,
// so "----" stays a paragraph.
TEST(MarkdownLines, ClassifiesLines)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "blank" },
        { " \t ", "blank" },
        { "\r", "paragraph: \r" },
        { "---\r", "paragraph: ---\r" },
        { "# T\r", "heading 1: T\r" },
        { "#Title", "paragraph: #Title" },
        { "#", "paragraph: #" },
        { "####### x", "paragraph: ####### x" },
        { "# ", "heading 1: " },
        { "   ### T ", "heading 3: T" },
        { "## A ##", "heading 2: A ##" },
        { "- item", "bullet 0: item" },
        { "  - item", "bullet 1: item" },
        { "\t\t* x", "bullet 2: x" },
        { "-  two", "bullet 0:  two" },
        { "-item", "paragraph: -item" },
        { "-\titem", "paragraph: -\titem" },
        { "- ", "bullet 0: " },
        { "1. a", "ordered 0 1.: a" },
        { "007) b", "ordered 0 007): b" },
        { "123456789. x", "ordered 0 123456789.: x" },
        { "1234567890. x", "paragraph: 1234567890. x" },
        { "1.a", "paragraph: 1.a" },
        { "1 a", "paragraph: 1 a" },
        { "> quoted  ", "quote: quoted" },
        { ">", "quote: " },
        { "> > nested", "quote: > nested" },
        { "    > deep", "quote: deep" },
        { "- - -", "rule" },
        { "* * *", "rule" },
        { "----", "paragraph: ----" },
        { "-\t-\t-", "paragraph: -\t-\t-" },
        { "  plain text", "paragraph:   plain text" },
        { "-\xCC\x81 x", "paragraph: -\xCC\x81 x" }, // a combining mark joins the marker
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(describe(MarkdownLines::line(line)), expected) << line;
    // "a\n\n- b\n" gives four lines, so the empty text after the final line feed counts as a line
    // of its own.
    EXPECT_EQ(MarkdownLines::parse("a\n\n- b\n").size(), 4u);
}

// As firstBlock() of the CommonMark reference writes it.
std::string commonForm(const MarkdownLine& line)
{
    // Unlike describe, this drops the indent and the paragraph text, and prints a blank line as an
    // empty string.
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, MarkdownLine::Heading>)
                return "heading " + std::to_string(value.level) + ": " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Bullet>)
                return "bullet: " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Numbered>)
                return "ordered " + value.number + ": " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Quote>)
                return "quote: " + value.text;
            else if constexpr (std::is_same_v<T, MarkdownLine::Paragraph>)
                return "paragraph";
            else if constexpr (std::is_same_v<T, MarkdownLine::Rule>)
                return "rule";
            else
                return "";
        },
        line.value);
}

// Single lines where the line rules and CommonMark agree.
TEST(MarkdownLines, AgreeWithCmarkGfmOnPlainLines)
{
    // Each expected string is checked against both the reference and these rules, so a change on
    // either side fails the case.
    const std::pair<std::string, std::string> cases[] = {
        { "# Title", "heading 1: Title" },
        { "###### Six", "heading 6: Six" },
        { "- item", "bullet: item" },
        { "* star", "bullet: star" },
        { "+ plus", "bullet: plus" },
        { "1. first", "ordered 1.: first" },
        { "7) paren", "ordered 7): paren" },
        { "> quoted", "quote: quoted" },
        { "---", "rule" },
        { "- - -", "rule" },
        { "___", "rule" },
        { "#Title", "paragraph" },
        { "-item", "paragraph" },
        { "1.a", "paragraph" },
        { "1234567890. x", "paragraph" },
        { "plain words", "paragraph" },
    };
    for (const auto& [line, theirs] : cases) {
        // The reference parses a whole document, so the line is given its closing line feed.
        EXPECT_EQ(testing::cmark::firstBlock(line + "\n"), theirs) << line;
        std::string ours = commonForm(MarkdownLines::line(line));
        EXPECT_EQ(ours, theirs) << line;
    }
}

// Splits the text at line feeds and parses a table whose header is at index. The second value is
// the index just past the table's last line; for "| a | b |\n|---|:---:|\n| 1 | 2 |" it is 3.
std::optional<std::pair<MarkdownTable, std::size_t>> tableIn(const std::string& text, std::size_t index = 0)
{
    std::vector<std::string_view> lines = text::splitAtLineFeeds(text);
    return MarkdownTable::parse(lines, index);
}

TEST(MarkdownTable, ParsesPipeTables)
{
    using A = MarkdownTable::Alignment;
    // "---" gives leading alignment and ":---:" gives center.
    auto first = tableIn("| a | b |\n|---|:---:|\n| 1 | 2 |");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, (MarkdownTable { { "a", "b" }, { A::leading, A::center }, { { "1", "2" } } }));
    EXPECT_EQ(first->second, 3u);

    // A table with no body rows ends after its delimiter line, at index 2.
    EXPECT_EQ(tableIn("|a|b|\n|-|-|")->second, 2u);
    // A blank line or a line without a pipe ends the table.
    EXPECT_EQ(tableIn("|a|b|\n|-|-|\n\nmore")->second, 2u);
    EXPECT_EQ(tableIn("|a|b|\n|-|-|\nplain text")->second, 2u);
    // A start at the delimiter line, or past the last line, finds no table instead of failing.
    EXPECT_FALSE(tableIn("|a|b|\n|-|-|", 1));
    EXPECT_FALSE(tableIn("|a|b|\n|-|-|", 5));
    // Outer pipes are optional, but a header without a pipe is no table, and the delimiter must
    // have as many columns as the header.
    EXPECT_TRUE(tableIn("a | b\n--- | ---"));
    EXPECT_FALSE(tableIn("a\n---"));
    EXPECT_FALSE(tableIn("|a|b|\n|-|-|-|"));

    // Body rows are fitted to the header: a short row gets empty cells, a long one loses its extra
    // cells, and a lone pipe gives two empty cells. A delimiter-like line is just a row. The line
    // indented by four spaces ends the table, so it ends at 6.
    auto rows = tableIn("|a|b|\n|-|-|\n| 1 |\n| 1 | 2 | 3 |\n|\n|---|---|\n    | x |");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->first.rows,
        (std::vector<std::vector<std::string>> { { "1", "" }, { "1", "2" }, { "", "" }, { "---", "---" } }));
    EXPECT_EQ(rows->second, 6u);

    // ":--" is leading, "--:" is trailing, ":-:" is center, and a bare dash is leading.
    EXPECT_EQ(MarkdownTable::delimiter("|:--|--:|:-:|-|"),
        (std::vector<A> { A::leading, A::trailing, A::center, A::leading }));
    // Each is rejected: a colon without a dash, spaces between dashes, an empty cell, a trailing
    // carriage return, no pipe, and text in a cell.
    for (const char* line : { "|:|", "|: - :|", "|---||", "|---|---|\r", "---", "| a |" })
        EXPECT_FALSE(MarkdownTable::delimiter(line)) << line;

    // An escaped pipe becomes part of the cell, a pipe inside backticks does not split cells,
    // other escapes are kept as written, two pipes in a row give an empty cell, and up to three
    // spaces of indentation are allowed.
    const std::pair<const char*, std::vector<std::string>> cells[] = {
        { "| a \\| b | c |", { "a | b", "c" } },
        { "| `x|y` | z |", { "`x|y`", "z" } },
        { "| a \\x |", { "a \\x" } },
        { "a | b \\|", { "a", "b |" } },
        { "| a ||", { "a", "" } },
        { "   | a | b |", { "a", "b" } },
        { "| a \\", { "a \\" } },
    };
    for (const auto& [line, expected] : cells)
        EXPECT_EQ(MarkdownTable::cells(line), expected) << line;
    // Four spaces or a tab of indentation, or a line of only whitespace, gives no cells.
    EXPECT_FALSE(MarkdownTable::cells("    | a | b |"));
    EXPECT_FALSE(MarkdownTable::cells("\t| a | b |"));
    EXPECT_FALSE(MarkdownTable::cells(" \t "));
}

// Tables where the pipe-table rules and GFM agree: header, alignments and
// cells. (GFM keeps a row without a pipe in the table and parses inline
// Markdown inside cells; those differ on purpose.)
TEST(MarkdownTable, AgreesWithCmarkGfm)
{
    // The last two documents hold no table, so both sides must also agree when there is none.
    const std::string documents[] = {
        "| a | b |\n|---|:---:|\n| 1 | 2 |\n",
        "a | b | c\n:-- | --: | :-:\n1 | 2 | 3\n4 | 5 | 6\n",
        "| x | y |\n| - | - |\n| only |\n| 1 | 2 | 3 |\n\nafter\n",
        "| pipe \\| inside | b |\n|---|---|\n| c \\| d | e |\n",
        "|h|\n|-|\n",
        "| a | b |\n|---|---|---|\n",
        "a\n---\n",
    };
    for (const std::string& document : documents) {
        std::optional<testing::cmark::Table> theirs = testing::cmark::table(document);
        std::optional<std::pair<MarkdownTable, std::size_t>> ours = tableIn(document);
        // Presence is checked first, and only documents that hold a table go on to compare their
        // contents.
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << document;
        if (!ours)
            continue;
        EXPECT_EQ(ours->first.header, theirs->header) << document;
        EXPECT_EQ(ours->first.rows, theirs->rows) << document;
        // Our alignments are turned into the reference's words: center, right for trailing, and
        // empty for leading.
        std::vector<std::string> alignments;
        for (MarkdownTable::Alignment alignment : ours->first.alignments)
            alignments.push_back(alignment == MarkdownTable::Alignment::center ? "center"
                    : alignment == MarkdownTable::Alignment::trailing          ? "right"
                                                                                : "");
        for (std::string& alignment : theirs->alignments)
            if (alignment == "left")
                alignment = ""; // a colon on the left alone is our leading, as no colon is
        EXPECT_EQ(alignments, theirs->alignments) << document;
    }
}

} // namespace
} // namespace zephra
