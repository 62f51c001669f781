// Line diffs and file changes: the cases of the walk, the cell guard, and
// agreement with GNU diff on real file histories and random edits.
#include "ZephraModelKit/Support/Text.h"
#include "ZephraTranscriptCoreTests/TestSupport.h"

#include "ZephraTranscriptCore/FileChange.h"
#include "ZephraTranscriptCore/LineDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace zephra {
namespace {

using Kind = DiffLine::Kind;

// Each line becomes its marker (a space for context, "-" for removed, "+" for added), then its
// text and "|", so a whole diff compares as one string.
std::string render(const std::vector<DiffLine>& diff)
{
    std::string text;
    for (const DiffLine& line : diff)
        text += (line.kind == Kind::context ? " " : line.kind == Kind::removed ? "-" : "+") + line.text + "|";
    return text;
}

TEST(LineDiff, WalksAsTheTableSays)
{
    struct Case {
        const char* oldText;
        const char* newText;
        const char* expected;
    };
    // For "b\na" to "a\nc\na", b and a differ, and skipping either one keeps a common subsequence
    // of length 1. The tie removes b, a then matches a, and the rest of the new text is added.
    const Case cases[] = {
        { "", "a\nb", "+a|+b|" },
        { "a\n", "", "-a|" },
        { "", "", "" },
        { "a\nb\nc", "a\nc", " a|-b| c|" },
        { "a", "b", "-a|+b|" }, // the tie goes to removal first
        { "x\na\ny", "x\nb\nc\ny", " x|-a|+b|+c| y|" },
        { "a\nb", "a\nb\n", " a| b|" }, // a final line feed ends the last line
        { "\n", "", "-|" },
        { "a\r\nb", "a\nb", "-a\r|+a| b|" }, // only the line feed ends a line
        { "b\na", "a\nc\na", "-b| a|+c|+a|" }, // matches are taken as the walk meets them
        { "caf\xC3\xA9", "cafe\xCC\x81", " caf\xC3\xA9|" }, // canonically equivalent lines are equal
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(LineDiff::make(c.oldText, c.newText)), c.expected) << c.oldText << " → " << c.newText;
}

// Lines read "line <i+offset>", each ending in a line feed; an offset of 1 shifts every number by
// one.
std::string numberedLines(int count, int offset = 0)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i + offset) + "\n";
    return text;
}

// The straightforward table of longest common subsequences and its walk,
// kept here as the reference the fast diff must match line for line.
std::vector<DiffLine> tableDiff(std::string_view oldText, std::string_view newText)
{
    // Lines split only at line feeds, and a final line feed ends the last line, as the cases above
    // require.
    const std::vector<std::string_view> a = text::lineFeedTerminatedLines(oldText);
    const std::vector<std::string_view> b = text::lineFeedTerminatedLines(newText);
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<DiffLine> diff;
    // With an empty side, or more cells than LineDiff::maximumCells, all old lines are listed as
    // removed and then all new ones as added, with no matching.
    if (n == 0 || m == 0 || static_cast<std::int64_t>(n * m) > LineDiff::maximumCells) {
        for (std::string_view line : a)
            diff.push_back({ Kind::removed, std::string(line) });
        for (std::string_view line : b)
            diff.push_back({ Kind::added, std::string(line) });
        return diff;
    }
    // table[i][j] holds the longest common subsequence length of a[i..] and b[j..]. It is filled
    // from the end backwards, and the extra row and column of zeros stand for empty suffixes.
    std::vector<std::vector<std::int32_t>> table(n + 1, std::vector<std::int32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            table[i][j] = a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    std::size_t i = 0;
    std::size_t j = 0;
    std::vector<DiffLine> removed;
    std::vector<DiffLine> added;
    auto flush = [&] {
        diff.insert(diff.end(), removed.begin(), removed.end());
        diff.insert(diff.end(), added.begin(), added.end());
        removed.clear();
        added.clear();
    };
    // Equal lines are taken as context at once, after the pending stretch is flushed. This is why
    // the removed lines of each stretch precede its added ones.
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            flush();
            diff.push_back({ Kind::context, std::string(a[i]) });
            ++i;
            ++j;
        } else if (table[i + 1][j] < table[i][j + 1]) {
            added.push_back({ Kind::added, std::string(b[j++]) });
        } else {
            removed.push_back({ Kind::removed, std::string(a[i++]) });
        }
    }
    // Once one side runs out, whatever remains of each side joins the last stretch.
    for (; i < n; ++i)
        removed.push_back({ Kind::removed, std::string(a[i]) });
    for (; j < m; ++j)
        added.push_back({ Kind::added, std::string(b[j]) });
    flush();
    return diff;
}

TEST(LineDiff, MatchesTheTableWalkOnRandomTexts)
{
    // Few distinct lines make many equally short scripts, so the choice among
    // them is what gets compared; longer texts with scattered edits cover
    // the far diagonals.
    std::mt19937 random(29);
    // `count` lines, each one letter among the first `alphabet`; an alphabet of 1 makes every line
    // equal.
    auto text = [&](std::size_t count, int alphabet) {
        std::string result;
        for (std::size_t i = 0; i < count; ++i)
            result += std::string(1, static_cast<char>('a' + random() % static_cast<unsigned>(alphabet))) + "\n";
        return result;
    };
    auto edited = [&](const std::string& original, std::size_t edits, int alphabet) {
        std::vector<std::string_view> lines = text::lineFeedTerminatedLines(original);
        std::vector<std::string> result(lines.begin(), lines.end());
        for (std::size_t e = 0; e < edits; ++e) {
            // `at` may equal the size, and then the edit always inserts. An empty text also always
            // inserts, so erase and replace only ever see a valid index.
            const std::size_t at = result.empty() ? 0 : random() % (result.size() + 1);
            const unsigned action = random() % 3;
            const std::string line(1, static_cast<char>('a' + random() % static_cast<unsigned>(alphabet)));
            if (action == 0 || result.empty() || at == result.size())
                result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), line);
            else if (action == 1)
                result.erase(result.begin() + static_cast<std::ptrdiff_t>(at));
            else
                result[at] = line;
        }
        std::string joined;
        for (const std::string& line : result)
            joined += line + "\n";
        return joined;
    };
    for (int round = 0; round < 4000; ++round) {
        // Every fourth round draws an alphabet of up to 26 letters, the others one of up to 4.
        const int alphabet = 1 + static_cast<int>(random() % (round % 4 == 0 ? 26 : 4));
        std::string oldText;
        std::string newText;
        // Even rounds pair two independent texts of under 25 lines. Odd rounds pair a text of
        // under 200 lines with fewer than 12 edits of it.
        if (round % 2 == 0) {
            oldText = text(random() % 25, alphabet);
            newText = text(random() % 25, alphabet);
        } else {
            oldText = text(random() % 200, alphabet);
            newText = edited(oldText, random() % 12, alphabet);
        }
        // ASSERT stops at the first round that differs, and its message shows both texts.
        ASSERT_EQ(render(LineDiff::make(oldText, newText)), render(tableDiff(oldText, newText)))
            << "round " << round << "\n"
            << oldText << "→\n"
            << newText;
    }
}

TEST(LineDiff, MatchesTheTableWalkOnVeryUnequalLengths)
{
    // A few old lines against thousands of new ones: the script is long, so
    // the search would cost more than the table and the table decides.
    // "b" and "a" each make a longest common subsequence on their own: the tie
    // must keep "a", as the table walk does.
    std::string newText = "a\n";
    for (int i = 0; i < 3000; ++i)
        newText += (i == 2500 ? "x" : i % 3 == 0 ? "c" : "d") + std::string("\n");
    newText += "b\n";
    // Each short old text is diffed against the long text in both directions.
    for (const char* oldText : { "b\na\n", "x\nb\na\n", "q\n" }) {
        EXPECT_EQ(render(LineDiff::make(oldText, newText)), render(tableDiff(oldText, newText))) << oldText;
        EXPECT_EQ(render(LineDiff::make(newText, oldText)), render(tableDiff(newText, oldText))) << oldText;
    }
}

TEST(LineDiff, NoTableAboveFourMillionCells)
{
    // 2,001 × 2,000 lines: listed whole even though every new line is an old one.
    std::vector<DiffLine> listed = LineDiff::make(numberedLines(2001), numberedLines(2000));
    // 2,001 × 2,000 is 4,002,000 cells, above the limit, so all 2,001 removals come before the
    // 2,000 additions. Index 2000 is therefore the last old line and index 2001 the first new one.
    // Counts lists added before removed.
    ASSERT_EQ(listed.size(), 4001u);
    EXPECT_EQ(LineDiff::counts(listed), (LineDiff::Counts { 2000, 2001 }));
    EXPECT_EQ(listed[2000], (DiffLine { Kind::removed, "line 2000" }));
    EXPECT_EQ(listed[2001], (DiffLine { Kind::added, "line 0" }));

    // 2,000 × 2,000 is exactly the limit and still compared.
    std::vector<DiffLine> compared = LineDiff::make(numberedLines(2000), numberedLines(2000, 1));
    EXPECT_EQ(LineDiff::counts(compared), (LineDiff::Counts { 1, 1 }));
    EXPECT_EQ(compared.front(), (DiffLine { Kind::removed, "line 0" }));
    EXPECT_EQ(compared.back(), (DiffLine { Kind::added, "line 2000" }));
}

// Every stretch of changes lists its removed lines before its added ones.
bool removalsComeFirst(const std::vector<DiffLine>& diff)
{
    // `added` records whether the current stretch has reached its additions; a context line starts
    // a new stretch.
    bool added = false;
    for (const DiffLine& line : diff) {
        if (line.kind == Kind::context)
            added = false;
        else if (line.kind == Kind::added)
            added = true;
        else if (added)
            return false;
    }
    return true;
}

// Both sides rebuilt from the diff: context and removed lines give the old
// text, context and added lines the new one.
void expectReproduces(const std::vector<DiffLine>& diff, const std::string& oldText, const std::string& newText)
{
    // Every line is rejoined with a line feed. The texts compared must therefore be empty or end
    // in one, as every text these tests pass does.
    std::string a;
    std::string b;
    for (const DiffLine& line : diff) {
        if (line.kind != Kind::added)
            a += line.text + "\n";
        if (line.kind != Kind::removed)
            b += line.text + "\n";
    }
    EXPECT_EQ(a, oldText);
    EXPECT_EQ(b, newText);
}

// Added and removed line counts of `diff --minimal`'s normal output.
LineDiff::Counts gnuCounts(const std::filesystem::path& folder, const std::string& oldText, const std::string& newText)
{
    testing::writeText(folder / "old.txt", oldText);
    testing::writeText(folder / "new.txt", newText);
    // diff exits 0 for equal files and 1 for differing ones. In its normal output, added lines
    // begin with "> " and removed lines with "< ".
    testing::ProgramOutput run = testing::runProgram("diff", { "--minimal", "old.txt", "new.txt" }, folder);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.output;
    LineDiff::Counts counts;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        counts.added += line.starts_with("> ");
        counts.removed += line.starts_with("< ");
    }
    return counts;
}

std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    // Identity, default branch and signing are set with -c, so commits succeed whatever the user's
    // own git configuration holds.
    std::vector<std::string> words = { "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
        "init.defaultBranch=main", "-c", "commit.gpgsign=false" };
    words.insert(words.end(), arguments.begin(), arguments.end());
    testing::ProgramOutput run = testing::runProgram("git", words, folder);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

std::string randomlyEdited(std::mt19937& random, const std::string& text, int edits)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    for (int e = 0; e < edits; ++e) {
        // A position may be one past the end. Only insertion uses it there; the other edits skip
        // it.
        std::size_t at = lines.empty() ? 0 : random() % (lines.size() + 1);
        switch (random() % 4) {
        case 0:
            lines.insert(lines.begin() + at, "inserted " + std::to_string(random() % 7)); // repeats make ties
            break;
        case 1:
            if (at < lines.size())
                lines.erase(lines.begin() + at);
            break;
        case 2:
            if (at < lines.size())
                lines[at] = "changed " + std::to_string(random() % 5);
            break;
        default:
            if (at < lines.size())
                lines.insert(lines.begin() + random() % (lines.size() + 1), lines[at]); // a copy elsewhere
            break;
        }
    }
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

TEST(LineDiff, CountsAgreeWithGnuDiffOnAGitHistory)
{
    testing::ScratchFolder scratch;
    std::filesystem::path repository = scratch / "repo";
    std::filesystem::create_directories(repository);
    git(repository, { "init", "-q" });

    // A history of one file edited the way code is: each commit a few edits.
    std::mt19937 random(21);
    std::string text;
    // 120 lines in which every ninth is "}" and the statements repeat every 23, so many lines are
    // equal.
    for (int i = 0; i < 120; ++i)
        text += (i % 9 == 0 ? "}" : "  statement " + std::to_string(i % 23)) + "\n";
    for (int commit = 0; commit < 12; ++commit) {
        testing::writeText(repository / "code.txt", text);
        git(repository, { "add", "code.txt" });
        git(repository, { "commit", "-q", "-m", "version " + std::to_string(commit) });
        // The text is edited after each commit, so each commit carries the edits made before it,
        // and the last edit is never committed.
        text = randomlyEdited(random, text, 1 + commit % 6);
    }

    std::vector<std::string> versions;
    // HEAD~11 is the first commit. Every ordered pair of versions is compared, including each
    // version with itself.
    for (std::string hash : { "HEAD~11", "HEAD~7", "HEAD~4", "HEAD~1", "HEAD" })
        versions.push_back(git(repository, { "show", hash + ":code.txt" }));
    std::filesystem::path work = scratch / "work";
    std::filesystem::create_directories(work);
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            std::vector<DiffLine> diff = LineDiff::make(versions[i], versions[j]);
            // Only the counts are compared with GNU diff, since equally short scripts can place
            // their changes differently.
            EXPECT_EQ(LineDiff::counts(diff), gnuCounts(work, versions[i], versions[j])) << i << " → " << j;
            EXPECT_TRUE(removalsComeFirst(diff));
            expectReproduces(diff, versions[i], versions[j]);
        }
    }
}

TEST(LineDiff, CountsAgreeWithGnuDiffOnRandomEdits)
{
    testing::ScratchFolder scratch;
    std::mt19937 random(2101);
    // 40 rounds of up to 59 lines drawn from 12 distinct values, with up to 9 edits each. All the
    // diff files go in the same scratch folder.
    for (int round = 0; round < 40; ++round) {
        std::string oldText;
        const int lineCount = static_cast<int>(random() % 60);
        for (int i = 0; i < lineCount; ++i)
            oldText += "l" + std::to_string(random() % 12) + "\n"; // few distinct lines: many equal choices
        std::string newText = randomlyEdited(random, oldText, static_cast<int>(random() % 10));
        std::vector<DiffLine> diff = LineDiff::make(oldText, newText);
        EXPECT_EQ(LineDiff::counts(diff), gnuCounts(scratch.path(), oldText, newText)) << oldText << "→\n" << newText;
        EXPECT_TRUE(removalsComeFirst(diff));
        expectReproduces(diff, oldText, newText);
    }
}

TEST(FileChange, FromEditAndWriteCalls)
{
    JSONValue edit = JSONValue::object({ { "file_path", "a.txt" }, { "old_string", "x\ny" }, { "new_string", "x\nz" },
        { "replace_all", true } });
    std::optional<FileChange> change = FileChange::from("Edit", edit);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->path(), "a.txt");
    // replace_all leaves the diff unchanged: it compares old_string with new_string, and the
    // shared x is context.
    EXPECT_EQ(std::get<FileChange::Edit>(change->value).diff,
        (std::vector<DiffLine> { { Kind::context, "x" }, { Kind::removed, "y" }, { Kind::added, "z" } }));

    std::string thirty = numberedLines(30);
    auto write = [](const std::string& content) {
        return FileChange::from("Write", JSONValue::object({ { "file_path", "b.txt" }, { "content", content } }));
    };
    FileChange::Write long_ = std::get<FileChange::Write>(write(thirty)->value);
    // lineCount counts all 30 lines, while the preview holds only the first 12.
    EXPECT_EQ(long_.lineCount, 30);
    ASSERT_EQ(long_.preview.size(), 12u);
    EXPECT_EQ(long_.preview[11], "line 11");
    EXPECT_EQ(std::get<FileChange::Write>(write("")->value), (FileChange::Write { "b.txt", 0, {} }));
    // Empty content counts no lines, while content without a final line feed still counts one.
    EXPECT_EQ(std::get<FileChange::Write>(write("one")->value), (FileChange::Write { "b.txt", 1, { "one" } }));

    // Rejected inputs: an Edit without new_string, a tool name in another case, content that is
    // not text, input that is not an object, and a tool other than Edit or Write.
    EXPECT_FALSE(FileChange::from("Edit", JSONValue::object({ { "file_path", "a" }, { "old_string", "x" } })));
    EXPECT_FALSE(FileChange::from("edit", edit));
    EXPECT_FALSE(FileChange::from("Write", JSONValue::object({ { "file_path", "a" }, { "content", 3 } })));
    EXPECT_FALSE(FileChange::from("Write", JSONValue("not an object")));
    EXPECT_FALSE(FileChange::from("Read", edit));
}

} // namespace
} // namespace zephra
