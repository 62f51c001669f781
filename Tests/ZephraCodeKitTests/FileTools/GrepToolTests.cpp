/*
 * Drives GrepTool end to end over a temporary folder tree. It checks the returned text for each
 * output mode, head_limit, glob and path handling, file-type and size limits, line formatting,
 * read denial, cancellation and worker counts. The fixture owns a TestFolder and a ToolContext
 * rooted at it. grep builds the JSON input from members, runs a fresh GrepTool with the given
 * number of workers and an empty stop token, and returns its ToolOutput. Every expectation lists
 * results by relative path in sorted order, so the expected strings are exact.
 */
#include "ZephraCodeKit/Search/GrepMatcher.h"
#include "ZephraCodeKit/Tools/GrepTool.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

class GrepToolTest : public ::testing::Test {
protected:
    // workers defaults to 1; larger counts let tests check that threading leaves the output
    // unchanged.
    ToolOutput grep(std::initializer_list<JSONObject::Member> members, std::size_t workers = 1)
    {
        return GrepTool(workers).run(JSONValue(JSONObject(members)), context, {});
    }

    TestFolder tree;
    // context is built from tree.path(), so relative paths in inputs and in results are taken
    // against the temporary folder.
    ToolContext context { tree.path() };
};

// Concatenates count copies of line, used to build files with many identical lines.
std::string repeated(std::string_view line, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}

} // namespace

TEST_F(GrepToolTest, ThreeOutputModes)
{
    tree.write("b/x.txt", "alpha\nbeta alpha alpha\n");
    tree.write("a/y.txt", "no\nalphabet\n");
    tree.write("c.txt", "nothing here\n");
    // Default mode lists matching files by relative path, a/y.txt before b/x.txt, and output_mode
    // lines gives the same list.
    EXPECT_EQ(grep({ { "pattern", "alpha" } }), ToolOutput("a/y.txt\nb/x.txt", false));
    EXPECT_EQ(grep({ { "pattern", "alpha" }, { "output_mode", "lines" } }), ToolOutput("a/y.txt\nb/x.txt", false));
    EXPECT_EQ(grep({ { "pattern", "alpha" }, { "output_mode", "count" } }), ToolOutput("a/y.txt:1\nb/x.txt:2", false));
    // Content lines are path:line:text; c.txt has no match and appears in no mode.
    EXPECT_EQ(grep({ { "pattern", "alpha" }, { "output_mode", "content" } }),
        ToolOutput("a/y.txt:2:alphabet\nb/x.txt:1:alpha\nb/x.txt:2:beta alpha alpha", false));
    // No match is not an error: isError stays false and the message names the pattern.
    EXPECT_EQ(grep({ { "pattern", "zeta" } }), ToolOutput("No matches found for zeta", false));
}

TEST_F(GrepToolTest, HeadLimitCutsTheOutput)
{
    tree.write("five.txt", repeated("hit\n", 5));
    tree.write("f1.txt", "hit\n");
    tree.write("f2.txt", "hit\n");
    tree.write("f3.txt", "hit\n");
    // The note follows a blank line and states the limit that cut the results.
    const std::string note2 = "\n\n[Results cut at 2 lines. Narrow the pattern, path or glob, or raise head_limit.]";
    EXPECT_EQ(grep({ { "pattern", "hit" }, { "path", "five.txt" }, { "output_mode", "content" }, { "head_limit", 2 } }),
        ToolOutput("five.txt:1:hit\nfive.txt:2:hit" + note2, false));
    // Exactly the limit: no note; one more: the note.
    EXPECT_EQ(grep({ { "pattern", "hit" }, { "glob", "f[12].txt" }, { "head_limit", 2 } }), ToolOutput("f1.txt\nf2.txt", false));
    // f*.txt also takes five.txt, so four files match and only f1.txt and f2.txt are kept before
    // the note.
    EXPECT_EQ(grep({ { "pattern", "hit" }, { "glob", "f*.txt" }, { "head_limit", 2 } }), ToolOutput("f1.txt\nf2.txt" + note2, false));
    EXPECT_EQ(grep({ { "pattern", "hit" }, { "glob", "f*.txt" }, { "head_limit", 1 } }),
        ToolOutput("f1.txt\n\n[Results cut at 1 lines. Narrow the pattern, path or glob, or raise head_limit.]", false));
}

TEST_F(GrepToolTest, UnusableHeadLimitsMeanAThousand)
{
    // 1100 files, more than the default limit, so a limit that falls back to the default shows up
    // as 1000 paths.
    for (int i = 0; i < 1100; ++i)
        tree.write("f" + std::to_string(i), "x\n");
    // Zero, negative, string, null and a value beyond any integer all fall back to 1000: 1000
    // paths, a blank line and the note make 1002 pieces.
    for (JSONValue limit : { JSONValue(0), JSONValue(-5), JSONValue("50"), JSONValue(nullptr), JSONValue(1e30) }) {
        auto output = grep({ { "pattern", "x" }, { "head_limit", limit } }, 3);
        EXPECT_EQ(lines(output.text).size(), 1002u) << limit.serialized();
    }
    // A fractional limit is not refused: 2.5 gives five pieces (three paths, the blank line and
    // the note), so it acts as a limit of three.
    EXPECT_EQ(lines(grep({ { "pattern", "x" }, { "head_limit", 2.5 } }).text).size(), 5u);
}

TEST_F(GrepToolTest, CaseInsensitiveOnlyForTrue)
{
    tree.write("a.txt", "Hello\n");
    // Only the JSON boolean true turns on case folding; the string "true" leaves matching
    // case-sensitive.
    EXPECT_EQ(grep({ { "pattern", "hello" }, { "-i", true } }), ToolOutput("a.txt", false));
    EXPECT_EQ(grep({ { "pattern", "hello" }, { "-i", "true" } }), ToolOutput("No matches found for hello", false));
}

TEST_F(GrepToolTest, Refusals)
{
    // A missing pattern and a non-string pattern get the same refusal.
    EXPECT_EQ(grep({}), ToolOutput::error("pattern is required"));
    EXPECT_EQ(grep({ { "pattern", 3 } }), ToolOutput::error("pattern is required"));
    // The regex is checked before the path, so the invalid pattern is reported even though missing
    // does not exist.
    EXPECT_EQ(grep({ { "pattern", "(" }, { "path", "missing" } }), ToolOutput::error("Invalid regex: ("));
    // The path is resolved against the working directory and normalised, so missing/../gone is
    // reported as the absolute path of gone, not of missing.
    EXPECT_EQ(grep({ { "pattern", "x" }, { "path", "missing/../gone" } }), ToolOutput::error("Path does not exist: " + tree / "gone"));
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    // A leading ~ is replaced by HOME in the path that is reported.
    EXPECT_EQ(grep({ { "pattern", "x" }, { "path", "~/zephra-surely-absent" } }),
        ToolOutput::error("Path does not exist: " + std::string(home) + "/zephra-surely-absent"));
}

TEST_F(GrepToolTest, GlobFilter)
{
    tree.write("README.md", "word\n");
    tree.write("docs/a/b.md", "word\n");
    tree.write("docs/top.md", "word\n");
    tree.write("docs/top.txt", "word\n");
    EXPECT_EQ(grep({ { "pattern", "word" }, { "glob", "*.md" } }), ToolOutput("README.md\ndocs/a/b.md\ndocs/top.md", false));
    EXPECT_EQ(grep({ { "pattern", "word" }, { "glob", "docs/*.md" } }), ToolOutput("docs/top.md", false));
    // A glob that does not translate filters nothing.
    EXPECT_EQ(lines(grep({ { "pattern", "word" }, { "glob", "{x" } }).text).size(), 4u);
    // With a file as the path, the glob meets the file's name alone.
    EXPECT_EQ(grep({ { "pattern", "word" }, { "path", "docs/top.md" }, { "glob", "top.md" } }), ToolOutput("docs/top.md", false));
    EXPECT_EQ(grep({ { "pattern", "word" }, { "path", "docs/top.md" }, { "glob", "docs/*" } }),
        ToolOutput("No matches found for word", false));
}

TEST_F(GrepToolTest, GeneratedFoldersOnlyWhenNamed)
{
    // node_modules and .git hold a needle too, but a plain search finds only src/main.js.
    tree.write("node_modules/pkg/index.js", "needle\n");
    tree.write("src/main.js", "needle\n");
    tree.write(".git/config", "needle\n");
    EXPECT_EQ(grep({ { "pattern", "needle" } }), ToolOutput("src/main.js", false));
    // Naming the folder as the path, or in the glob, brings node_modules back into the search.
    EXPECT_EQ(grep({ { "pattern", "needle" }, { "path", "node_modules/pkg" } }), ToolOutput("node_modules/pkg/index.js", false));
    EXPECT_EQ(grep({ { "pattern", "needle" }, { "glob", "node_modules/**/*.js" } }), ToolOutput("node_modules/pkg/index.js", false));
}

TEST_F(GrepToolTest, SizeAndBinaryLimits)
{
    // 10485760 bytes is 10 × 1024 × 1024; exact.txt is that size and is searched, while over.txt
    // is one byte longer and is skipped.
    std::string exact(10485760, 'a');
    exact.replace(0, 7, "needle\n");
    tree.write("exact.txt", exact);
    tree.write("over.txt", exact + "b");
    // A NUL at index 7999 makes the file skipped as binary; moved to index 8000 the file is
    // searched, so only bytes 0 to 7999 decide.
    std::string zeroAt7999(9000, 'a');
    zeroAt7999.replace(0, 7, "needle\n");
    zeroAt7999[7999] = '\0';
    tree.write("zero7999.txt", zeroAt7999);
    std::string zeroAt8000 = zeroAt7999;
    // Byte 7999 is restored, so the two files differ only in where the NUL sits.
    zeroAt8000[7999] = 'a';
    zeroAt8000[8000] = '\0';
    tree.write("zero8000.txt", zeroAt8000);
    // Only exact.txt and zero8000.txt reach the output.
    EXPECT_EQ(grep({ { "pattern", "needle" } }), ToolOutput("exact.txt\nzero8000.txt", false));
}

TEST_F(GrepToolTest, DevicesAndPipesAreNeverRead)
{
    // A FIFO with no writer would block a reader, and /dev/zero and /dev/urandom never end; a
    // prompt no-match for all three shows they are not read.
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(grep({ { "pattern", "x" }, { "path", "pipe" } }), ToolOutput("No matches found for x", false));
    EXPECT_EQ(grep({ { "pattern", "x" }, { "path", "/dev/zero" } }), ToolOutput("No matches found for x", false));
    EXPECT_EQ(grep({ { "pattern", "x" }, { "path", "/dev/urandom" } }), ToolOutput("No matches found for x", false));
}

TEST_F(GrepToolTest, ContentLines)
{
    tree.write("long.txt", std::string(2500, 'z') + "\n");
    tree.write("crlf.txt", "one\r\ntwo\r\n");
    tree.write("trail.txt", "a\n\nb\n");
    tree.write("latin.txt", "caf\xE9 ok\n");
    auto content = [&](const char* pattern, const char* path) {
        return grep({ { "pattern", pattern }, { "path", path }, { "output_mode", "content" } });
    };
    // Content lines longer than 2000 characters are cut to 2000 with a marker, while count mode
    // still counts the line.
    EXPECT_EQ(content("z", "long.txt"), ToolOutput("long.txt:1:" + std::string(2000, 'z') + "… [line truncated]", false));
    EXPECT_EQ(grep({ { "pattern", "z" }, { "path", "long.txt" }, { "output_mode", "count" } }), ToolOutput("long.txt:1", false));
    // Only the LF ends a line, so each CR stays in the shown text.
    EXPECT_EQ(content("o", "crlf.txt"), ToolOutput("crlf.txt:1:one\r\ncrlf.txt:2:two\r", false));
    EXPECT_EQ(content("^$", "trail.txt"), ToolOutput("trail.txt:2:\ntrail.txt:4:", false));
    // The byte that is not UTF-8 is shown as the replacement bytes, and the . in the pattern
    // matches it.
    EXPECT_EQ(content("caf. ok", "latin.txt"), ToolOutput("latin.txt:1:caf\xEF\xBF\xBD ok", false));
}

TEST_F(GrepToolTest, CountsLinesNotMatches)
{
    tree.write("a.txt", "x x x\ny\nx\n");
    EXPECT_EQ(grep({ { "pattern", "x" }, { "output_mode", "count" } }), ToolOutput("a.txt:2", false));
}

TEST_F(GrepToolTest, FilesOutsideTheWorkingDirectoryShowFullPaths)
{
    TestFolder elsewhere;
    // A path outside the working directory is reported in full, as write returned it; inside, the
    // result stays relative.
    auto file = elsewhere.write("far.txt", "needle\n");
    EXPECT_EQ(grep({ { "pattern", "needle" }, { "path", elsewhere.path().string() } }), ToolOutput(file, false));
    tree.write("sub/near.txt", "needle\n");
    EXPECT_EQ(grep({ { "pattern", "needle" }, { "path", "sub" } }), ToolOutput("sub/near.txt", false));
}

TEST_F(GrepToolTest, ReadDeniedFilesAreLeftOut)
{
    tree.write("open.txt", "needle\n");
    tree.write("secret/key.txt", "needle\n");
    // isReadDenied gets the absolute path; everything under secret is left out without an error.
    context.isReadDenied = [&](std::string_view path) { return path.starts_with(tree / "secret"); };
    EXPECT_EQ(grep({ { "pattern", "needle" } }), ToolOutput("open.txt", false));
}

TEST_F(GrepToolTest, NamesThatAreNotUTF8AreSearchedAndShownEscaped)
{
    // The folder name holds a byte that is not UTF-8; output shows it as the four characters \xE9,
    // and that escaped text given back as path finds the same folder.
    tree.write("caf\xE9/menu.txt", "needle\n");
    EXPECT_EQ(grep({ { "pattern", "needle" }, { "output_mode", "content" } }), ToolOutput("caf\\xE9/menu.txt:1:needle", false));
    EXPECT_EQ(grep({ { "pattern", "needle" }, { "path", "caf\\xE9" } }), ToolOutput("caf\\xE9/menu.txt", false));
}

TEST_F(GrepToolTest, StopsWhenCancelled)
{
    tree.write("a.txt", "x\n");
    // Stop is requested before run starts, so both the single-worker and the four-worker search
    // must throw CancellationError instead of returning output.
    std::stop_source stop;
    stop.request_stop();
    for (std::size_t workers : { 1, 4 })
        EXPECT_THROW(GrepTool(workers).run(object({ { "pattern", "x" } }), context, stop.get_token()), CancellationError);
}

TEST_F(GrepToolTest, ThreadsDoNotChangeTheAnswer)
{
    // File i has i % 7 + 1 lines alternating other and match, so files with i % 7 == 0 hold no
    // match; the 300 files spread over five folders.
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int j = 0; j <= i % 7; ++j)
            text += (j % 2 ? "match " : "other ") + std::to_string(i) + "\n";
        tree.write("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt", text);
    }
    // Every mode and limit, including 1 and 17 which cut mid-list, must give identical output with
    // one worker and with six.
    for (const char* mode : { "files_with_matches", "content", "count" }) {
        for (int limit : { 1, 17, 1000 }) {
            auto input = object({ { "pattern", "match" }, { "output_mode", mode }, { "head_limit", limit } });
            EXPECT_EQ(GrepTool(1).run(input, context, {}), GrepTool(6).run(input, context, {})) << mode << " " << limit;
        }
    }
}

TEST_F(GrepToolTest, LinesPastTheExpressionLimitsAreSaidNotHidden)
{
    std::string accents;
    for (int i = 0; i < 40; ++i)
        accents += "\xC3\xA9";
    tree.write("a.txt", accents + "\n" + "\xC3\xA9" "b\n");
    auto output = grep({ { "pattern", "(\xC3\xA9+)+b" }, { "output_mode", "content" } });
    EXPECT_FALSE(output.isError);
    EXPECT_NE(output.text.find("a.txt:2:"), std::string::npos) << output.text;
    // The timed-out line is reported as not searched rather than dropped silently, and a plain
    // pattern gives no such note.
    EXPECT_NE(output.text.find("[1 line was not searched"), std::string::npos) << output.text;
    auto plain = grep({ { "pattern", "b" }, { "output_mode", "content" } });
    EXPECT_EQ(plain.text.find("not searched"), std::string::npos) << plain.text;

    // Past a few time-outs ICU is not asked again: the later lines, even one
    // that would match, are said as not searched instead of costing a time
    // limit each.
    std::string lines;
    // maxTimeOuts + 1 accent-only lines come before the matching line; the expected count,
    // maxTimeOuts + 2, is those lines plus the final one.
    for (int i = 0; i <= GrepMatcher::maxTimeOuts; ++i)
        lines += accents + "\n";
    tree.write("a.txt", lines + "\xC3\xA9" "b\n");
    auto capped = grep({ { "pattern", "(\xC3\xA9+)+b" }, { "output_mode", "content" } });
    EXPECT_EQ(capped.text.find("a.txt:"), std::string::npos) << capped.text;
    EXPECT_NE(capped.text.find("[" + std::to_string(GrepMatcher::maxTimeOuts + 2) + " lines were not searched"),
        std::string::npos) << capped.text;
}
