/*
 * Exercises ReadTool and its static ReadTool::window helper over a temporary folder. It checks the
 * numbered listing, the offset and limit window, the output budget and long-line cut, the
 * refusals, and the state the context's readTracker records per path. The fixture's read adds
 * file_path to any extra members and runs a fresh ReadTool against the shared context, and state
 * looks that path up in context.readTracker. Tests that need a clean record build their own
 * ToolContext, so earlier reads in a loop cannot raise the state.
 */
#include "ZephraCodeKit/Tools/ReadTool.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

class ReadToolTest : public ::testing::Test {
protected:
    ToolOutput read(const std::string& path, std::initializer_list<JSONObject::Member> extra = {})
    {
        JSONObject members(extra);
        members.set("file_path", path);
        return ReadTool().run(JSONValue(members), context, {});
    }
    std::optional<ReadState> state(const std::string& path) { return context.readTracker->state(path); }

    // Builds count lines, each width x characters followed by LF, so one line costs width + 1
    // bytes.
    static std::string numberedLines(int count, int width)
    {
        std::string text;
        for (int i = 1; i <= count; ++i)
            text += std::string(static_cast<std::size_t>(width), 'x') + "\n";
        return text;
    }

    TestFolder tree;
    ToolContext context { tree.path() };
};

} // namespace

TEST_F(ReadToolTest, ListsNumberedLinesAndRecordsAFullRead)
{
    struct Case {
        const char* content;
        const char* listing;
    };
    const Case cases[] = {
        { "one\ntwo\nthree\n", "     1\tone\n     2\ttwo\n     3\tthree\n" },
        { "one\ntwo\nthree", "     1\tone\n     2\ttwo\n     3\tthree\n" },
        { "\n", "     1\t\n" },
        { "a\r\nb\r\n", "     1\ta\r\n     2\tb\r\n" },
        { "caf\xC3\xA9 \xFF!\n", "     1\tcaf\xC3\xA9 \xEF\xBF\xBD!\n" },
    };
    for (const auto& c : cases) {
        auto path = tree.write("file.txt", c.content);
        // A fresh context per case, since a state once full is never lowered and would mask a
        // wrong result.
        ToolContext fresh(tree.path());
        auto output = ReadTool().run(object({ { "file_path", path } }), fresh, {});
        EXPECT_EQ(output, ToolOutput(c.listing, false)) << c.content;
        EXPECT_EQ(fresh.readTracker->state(path), ReadState::full) << c.content;
    }
}

TEST_F(ReadToolTest, EmptyFileIsAFullRead)
{
    auto path = tree.write("empty.txt", "");
    // An empty file gives a note instead of an empty listing and still counts as read in full.
    EXPECT_EQ(read(path), ToolOutput("(file is empty)", false));
    EXPECT_EQ(state(path), ReadState::full);
}

TEST_F(ReadToolTest, WindowsAreFullOnlyFromTheTopToTheEnd)
{
    auto path = tree.write("ten.txt", numberedLines(10, 3));
    struct Case {
        JSONValue offset;
        JSONValue limit;
        ReadState expected;
        const char* firstLine;
    };
    const Case cases[] = {
        { 1, 10, ReadState::full, "     1\txxx" },
        { 1, 9, ReadState::partial, "     1\txxx" },
        { 2, 100, ReadState::partial, "     2\txxx" },
        { 0, 10, ReadState::full, "     1\txxx" },
        { -5, 10, ReadState::full, "     1\txxx" },
        { "3", 10, ReadState::full, "     1\txxx" },
        { nullptr, nullptr, ReadState::full, "     1\txxx" },
        { 1.4, 10.0, ReadState::full, "     1\txxx" },
        { 2.5, 1, ReadState::partial, "     3\txxx" },
    };
    for (const auto& c : cases) {
        ToolContext fresh(tree.path());
        auto output = ReadTool().run(object({ { "file_path", path }, { "offset", c.offset }, { "limit", c.limit } }), fresh, {});
        ASSERT_FALSE(output.isError) << output.text;
        EXPECT_EQ(lines(output.text)[0], c.firstLine) << c.offset.serialized();
        EXPECT_EQ(fresh.readTracker->state(path), c.expected) << c.offset.serialized() << " " << c.limit.serialized();
    }
}

TEST_F(ReadToolTest, DefaultLimitShowsTwoThousandLinesWithoutANote)
{
    auto path = tree.write("long.txt", numberedLines(3000, 5));
    auto output = read(path);
    auto shown = lines(output.text);
    ASSERT_EQ(shown.size(), 2001u); // the last piece is after the final LF
    EXPECT_EQ(shown[1999], "  2000\txxxxx");
    EXPECT_EQ(shown[2000], "");
    EXPECT_EQ(state(path), ReadState::partial);
}

TEST_F(ReadToolTest, BudgetCutsTheListingWithANote)
{
    auto path = tree.write("wide.txt", numberedLines(2000, 100));
    auto output = read(path);
    EXPECT_FALSE(output.isError);
    EXPECT_TRUE(output.text.ends_with("   925\t" + std::string(100, 'x')
        + "\n\n[PARTIAL view: showing lines 1-925 (the file has more). Use offset and limit to continue.]"));
    EXPECT_NE(output.text.find("   925\t"), std::string::npos);
    EXPECT_EQ(output.text.find("   926\t"), std::string::npos);
    EXPECT_EQ(state(path), ReadState::partial);

    // window itself holds 926 lines, one more than the listing shows, and no total, since reading
    // stopped before the end of the file.
    auto window = ReadTool::window(path, 1, 2000, ReadTool::outputBudget);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->lines.size(), 926u);
    EXPECT_FALSE(window->total);
}

TEST_F(ReadToolTest, BudgetNoteNamesTheTotalWhenKnown)
{
    // The window ends on its last line, so the total is known.
    auto path = tree.write("wide.txt", numberedLines(926, 100));
    // With 926 lines the window reaches the last line, so the note can name the total; from offset
    // 900 all 27 lines fit and no note is added.
    auto output = read(path, { { "offset", 1 }, { "limit", 5000 } });
    EXPECT_TRUE(output.text.ends_with("[PARTIAL view: showing lines 1-925 of 926. Use offset and limit to continue.]"));
    EXPECT_EQ(state(path), ReadState::partial);
    auto tail = read(path, { { "offset", 900 } });
    EXPECT_EQ(tail.text.find("PARTIAL"), std::string::npos);
    EXPECT_TRUE(tail.text.ends_with("   926\t" + std::string(100, 'x') + "\n"));
}

TEST_F(ReadToolTest, WindowThatRanOutOfBudgetIsAnnouncedEvenWhenEveryLineFitted)
{
    // A CR and the LF after it are one character of the listing, so these
    // lines cost the window more than they cost the listing.
    std::string text;
    // 2000 lines of 100 x plus CR LF; the listing stops at 918, against 925 for LF-only lines of
    // the same width.
    for (int i = 0; i < 2000; ++i)
        text += std::string(100, 'x') + "\r\n";
    auto path = tree.write("crlf.txt", text);
    auto output = read(path);
    EXPECT_TRUE(output.text.ends_with("\n\n[PARTIAL view: showing lines 1-918 (the file has more). Use offset and limit to continue.]"))
        << output.text.substr(output.text.size() - 200);
}

TEST_F(ReadToolTest, LongLinesAreCutAndOnlyAPrefixIsRetained)
{
    // A 10000-character line is shown as its first 2000 characters and a marker, and the file
    // still counts as read in full.
    auto path = tree.write("one-line.txt", std::string(10000, 'a') + "\n");
    auto output = read(path);
    EXPECT_EQ(output.text, "     1\t" + std::string(2000, 'a') + "… [line truncated]\n");
    EXPECT_EQ(state(path), ReadState::full);

    auto window = ReadTool::window(path, 1, 1, ReadTool::outputBudget);
    ASSERT_TRUE(window);
    // window keeps only bytesRetainedPerLine bytes of the line but still counts it, so the total
    // is 1.
    EXPECT_EQ(window->lines.at(0).size(), ReadTool::bytesRetainedPerLine);
    EXPECT_EQ(window->total, 1);
}

TEST_F(ReadToolTest, WindowKnowsTheTotalOnlyWhenReadingReachedTheEnd)
{
    auto path = tree.write("five.txt", "1\n2\n3\n4\n5\n");
    struct Case {
        std::int64_t start, limit;
        std::size_t lines;
        std::optional<std::int64_t> total;
    };
    const Case cases[] = { { 1, 5, 5, 5 }, { 1, 4, 4, std::nullopt }, { 4, 10, 2, 5 }, { 7, 2, 0, 5 },
        { 2, INT64_MAX, 4, 5 } };
    for (const auto& c : cases) {
        auto window = ReadTool::window(path, c.start, c.limit, ReadTool::outputBudget);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->lines.size(), c.lines) << c.start << "+" << c.limit;
        EXPECT_EQ(window->total, c.total) << c.start << "+" << c.limit;
    }
    // A file that does not exist gives an empty result rather than a window.
    EXPECT_FALSE(ReadTool::window(tree / "absent", 1, 1, 100));
}

TEST_F(ReadToolTest, RefusalsNameThePath)
{
    auto folder = tree.folder("sub");
    // 300 × 1024 bytes, reported as 300 KB.
    auto big = tree.write("big.txt", std::string(300 * 1024, 'b'));
    auto twelve = tree.write("twelve.txt", numberedLines(12, 1));
    auto single = tree.write("single.txt", "x");
    auto zip = tree.write("backup.ZIP", "PK");
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
    struct Case {
        JSONValue input;
        std::string message;
    };
    // The directory message uses the absolute path of sub, the .ZIP check ignores case, and the
    // offset message uses line in the singular for one line.
    const Case cases[] = {
        { object({}), "file_path is required" },
        { object({ { "file_path", 7 } }), "file_path is required" },
        { object({ { "file_path", tree / "nope.txt" } }), "File does not exist: " + tree / "nope.txt" },
        { object({ { "file_path", "sub" } }), folder + " is a directory, not a file. Use ls through Bash to list it." },
        { object({ { "file_path", zip } }), "Cannot read binary file type .ZIP." },
        { object({ { "file_path", tree / "pipe" } }),
            tree / "pipe" + " is not a regular file (a pipe, socket or device), so it cannot be read." },
        { object({ { "file_path", "/dev/zero" } }), "/dev/zero is not a regular file (a pipe, socket or device), so it cannot be read." },
        { object({ { "file_path", big } }), "File is 300 KB. Pass offset and limit to read it in parts." },
        { object({ { "file_path", twelve }, { "offset", 50 } }), "offset 50 is past the end of the file (it has 12 lines)." },
        { object({ { "file_path", single }, { "offset", 2 } }), "offset 2 is past the end of the file (it has 1 line)." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadTool().run(c.input, context, {}), ToolOutput::error(c.message)) << c.input.serialized();
    }
    // No refused read leaves a record in the tracker.
    EXPECT_TRUE(context.readTracker->paths().empty());
}

TEST_F(ReadToolTest, AnyOffsetOrLimitKeyLiftsTheSizeRefusal)
{
    auto big = tree.write("big.txt", std::string(300 * 1024, 'b') + "\nend\n");
    // Even a null offset or a string limit lifts the size refusal, so only the presence of the key
    // counts.
    EXPECT_FALSE(read(big, { { "offset", nullptr } }).isError);
    EXPECT_FALSE(read(big, { { "limit", "x" } }).isError);
    EXPECT_EQ(read(big, { { "offset", 2 } }).text, "     2\tend\n");
}

TEST_F(ReadToolTest, OnlyListedExtensionsAreBinary)
{
    tree.write("photo.PNG", "not really a picture\n");
    EXPECT_EQ(read(tree / "photo.PNG"), ToolOutput("     1\tnot really a picture\n", false));
    // PNG is not among the 24 listed extensions, so photo.PNG is read as text, while a.tar.gz,
    // lib.so, x.Sqlite and a name that is only .zip are all refused.
    EXPECT_EQ(ReadTool::binaryExtensions().size(), 24u);
    for (auto* name : { "a.tar.gz", "lib.so", "x.Sqlite", ".zip" }) {
        tree.write(name, "data");
        EXPECT_TRUE(read(tree / name).isError) << name;
    }
}

TEST_F(ReadToolTest, SymbolicLinkReadsItsTargetUnderItsOwnPath)
{
    auto target = tree.write("target.txt", "hello\n");
    // The link is read and recorded under tree/link.txt, not under target.txt.
    ASSERT_EQ(::symlink(target.c_str(), (tree / "link.txt").c_str()), 0);
    EXPECT_EQ(read("link.txt"), ToolOutput("     1\thello\n", false));
    EXPECT_EQ(state(tree / "link.txt"), ReadState::full);
}

TEST_F(ReadToolTest, FullReadIsNeverLoweredByAPartialOne)
{
    // Offset 2 records partial, a full read raises it to full, and a later partial read from
    // offset 3 leaves it full.
    auto path = tree.write("f.txt", "a\nb\nc\n");
    read(path, { { "offset", 2 } });
    EXPECT_EQ(state(path), ReadState::partial);
    read(path);
    EXPECT_EQ(state(path), ReadState::full);
    read(path, { { "offset", 3 } });
    EXPECT_EQ(state(path), ReadState::full);
}

TEST_F(ReadToolTest, NamesThatAreNotUTF8AreReadThroughTheirShownForm)
{
    // The file name holds a byte that is not UTF-8, and the path is given in its escaped shown
    // form. The content byte becomes the replacement bytes, and the tracker records the real path.
    auto path = tree.write("caf\xE9.txt", "ol\xE1\n");
    auto output = read(tree / "caf\\xE9.txt");
    EXPECT_EQ(output, ToolOutput("     1\tol\xEF\xBF\xBD\n", false));
    EXPECT_EQ(state(path), ReadState::full);
    // An escaped name with no matching file is refused with the escaped path as given.
    EXPECT_EQ(read(tree / "nada\\xE9.txt"), ToolOutput::error("File does not exist: " + tree / "nada\\xE9.txt"));
}
