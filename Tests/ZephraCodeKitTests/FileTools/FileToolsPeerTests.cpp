// Grep against ripgrep and Glob against find and fd, on /usr/include and on a
// generated tree, for patterns whose meaning the engines share.

#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraCodeKit/Search/GlobPattern.h"
#include "ZephraCodeKit/Tools/GlobTool.h"
#include "ZephraCodeKit/Tools/GrepTool.h"
#include "ZephraModelKit/Support/ShellQuoting.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

// Runs the command through the shell and collects its standard output until end of file; a failed
// popen gives an empty string, and the exit status and standard error are ignored.
std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, count);
        ::pclose(pipe);
    }
    return text;
}

bool installed(const char* program)
{
    // "command -v" prints a path only when the program is found, and its error text is discarded,
    // so any output means installed.
    return !output(std::string("command -v ") + program + " 2>/dev/null").empty();
}

// Empty text gives no lines; one trailing newline is dropped first so the list has no empty last
// entry; the result is sorted so output order does not matter.
std::vector<std::string> sortedLines(std::string_view text)
{
    std::vector<std::string> result;
    if (text.empty())
        return result;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    result = lines(text);
    std::sort(result.begin(), result.end());
    return result;
}

// "path:number" of each content line, dropping the text, which the tool cuts
// at 2000 characters.
std::vector<std::string> locations(const std::vector<std::string>& contentLines)
{
    // Cuts at the second colon: "a/b.h:12:int x" becomes "a/b.h:12".
    std::vector<std::string> result;
    for (const auto& line : contentLines) {
        auto first = line.find(':');
        auto second = line.find(':', first + 1);
        result.push_back(line.substr(0, second));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// A tree of several thousand files of code-like text, with generated folders
// the tools skip, hidden files and links that no peer follows.
void generateTree(const TestFolder& tree)
{
    const std::vector<std::string> words { "int", "struct", "foo", "bar", "Foo_bar", "PATH_MAX", "0x1F", "0xdeadBEEF",
        "return", "#include", "#define", "ABC1", "xyz", "(", ")", "{", "}", ";", "=", "42", "12345", "ação", "café",
        "naïve", "Ünïcödé", "TODO:", "ab", "abab", "c", "static", "const", "char", "\t", " ", " ", " " };
    // A fixed seed gives the same tree on every run, so a mismatch can be reproduced.
    std::mt19937 random(2024);
    const std::vector<std::string> folders { "src", "src/core", "src/core/deep", "include", "docs", ".hidden",
        "lib/x", "lib/y/z", "node_modules/pkg", "build/out", ".git/objects" };
    const std::vector<std::string> extensions { ".c", ".h", ".txt", ".md", "" };
    // 3000 files spread over the folders, some of them inside node_modules, build and .git, which
    // the skip list must drop for both sides alike.
    for (int i = 0; i < 3000; ++i) {
        std::string name = folders[random() % folders.size()] + "/file" + std::to_string(i)
            + extensions[random() % extensions.size()];
        std::string text;
        int lineCount = static_cast<int>(random() % 40);
        for (int line = 0; line < lineCount; ++line) {
            int wordCount = static_cast<int>(random() % 12);
            for (int w = 0; w < wordCount; ++w)
                text += words[random() % words.size()];
            // The last line gets a newline only half the time, so files both with and without a
            // final newline occur.
            if (line + 1 < lineCount || random() % 2)
                text += '\n';
        }
        auto path = tree.write(name, text);
        // Modification times fall within 500 seconds of one base, so many files share a second and
        // the newest-first order must fall back to the path.
        setModificationTime(path, 1700000000 + static_cast<long>(random() % 500));
    }
    tree.write("README.md", "int main\n");
    tree.write(".env", "PATH_MAX=1\n");
    ::symlink((tree / "src").c_str(), (tree / "src-link").c_str());
    ::symlink((tree / "docs/file1.md").c_str(), (tree / "linked.md").c_str());
}

const std::vector<std::string>& skippedFolderGlobs()
{
    // Written in ripgrep's "!name" exclusion form; findNewestFirst drops the "!" to build find's
    // prune list, so both peers skip the same folder names.
    static const std::vector<std::string> globs { "!node_modules", "!build", "!.git", "!dist", "!.build", "!.swiftpm",
        "!DerivedData", "!.next", "!Pods", "!.venv", "!__pycache__" };
    return globs;
}

struct GrepCase {
    const char* pattern;
    bool caseInsensitive;
};

class GrepAgainstRipgrep : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("rg"))
            GTEST_SKIP() << "ripgrep is not installed";
    }

    // Compares all three modes for each pattern under `root`.
    void compare(const std::string& root, const std::vector<GrepCase>& cases)
    {
        ToolContext context(root);
        GrepTool tool;
        // --no-ignore and --hidden make ripgrep search hidden files and ignore no ignore files;
        // --no-messages hides its errors so only results are compared.
        std::string peer = "cd " + shellquote::word(root) + " && rg --no-ignore --hidden --no-heading --color never --no-messages";
        for (const auto& glob : skippedFolderGlobs())
            peer += " -g " + shellquote::word(glob);
        for (const auto& c : cases) {
            std::string flags = c.caseInsensitive ? " -i" : "";
            auto ours = [&](const char* mode) {
                // A head_limit of 1e15 takes away the tool's cap so every match can be compared.
                auto input = object({ { "pattern", c.pattern }, { "output_mode", mode }, { "-i", c.caseInsensitive },
                    { "head_limit", 1e15 } });
                auto text = tool.run(input, context, {}).text;
                // The tool's no-match answer counts as no lines, which is what ripgrep prints.
                return text.starts_with("No matches found for ") ? std::vector<std::string>() : sortedLines(text);
            };
            auto theirs = [&](const char* flag) {
                return sortedLines(output(peer + flags + " " + flag + " -e " + shellquote::word(c.pattern)));
            };
            // files_with_matches against -l, count against -c, and content against -n, whose text
            // is cut away by locations.
            auto files = ours("files_with_matches");
            EXPECT_EQ(files, theirs("-l")) << c.pattern << flags;
            EXPECT_EQ(ours("count"), theirs("-c")) << c.pattern << flags;
            EXPECT_EQ(locations(ours("content")), locations(theirs("-n"))) << c.pattern << flags;
            // Each pattern must match something, so two empty lists cannot pass unnoticed.
            EXPECT_FALSE(files.empty()) << c.pattern << " should find something";
        }
    }
};

} // namespace

TEST_F(GrepAgainstRipgrep, UsrInclude)
{
    if (!std::filesystem::is_directory("/usr/include"))
        GTEST_SKIP() << "no /usr/include";
    // Real headers cover regex features the two engines read the same way: classes, word
    // boundaries, anchors, alternation, groups, counted repeats and -i.
    compare("/usr/include", {
        { "PATH_MAX", false },
        { "struct\\s+\\w+\\s*\\{", false },
        { "\\bint\\b", false },
        { "^#define\\s+[A-Z_]+\\s+0x[0-9a-f]+", false },
        { "foo|bar", false },
        { "(ab)+c", false },
        { "__attribute__", true },
        { "[A-Z]{3}[0-9]_", false },
    });
}

TEST_F(GrepAgainstRipgrep, GeneratedTree)
{
    TestFolder tree;
    generateTree(tree);
    // The generated tree adds multibyte words, with -i on a non-ASCII pattern, and files that
    // skipped folders and hidden names hold.
    compare(tree.path().string(), {
        { "PATH_MAX", false },
        { "path_max", true },
        { "\\bint\\b", false },
        { "struct\\s+\\w+", false },
        { "^#include", false },
        { "foo|bar", false },
        { "0x[0-9a-fA-F]+", false },
        { "\\d{3,}", false },
        { "(ab)+c", false },
        { "ação|café", false },
        { "CAFÉ", true },
        { "[A-Z]{3}\\d", false },
        { "\\w+_\\w+", false },
        { "TODO:.*xyz", false },
    });
}

namespace {

// What find lists under `root` for a name pattern, newest first and then by
// path, the way the tool orders files.
std::vector<std::string> findNewestFirst(const std::string& root, const std::string& findArguments)
{
    std::string prune;
    for (const auto& glob : skippedFolderGlobs())
        prune += (prune.empty() ? "" : " -o ") + std::string("-name ") + shellquote::word(glob.substr(1));
    // Pruned folders are not entered; %T@ prints the modification time as seconds with a fraction
    // and %P the path without its leading "./".
    auto text = output("cd " + shellquote::word(root) + " && find . \\( " + prune + " \\) -prune -o -type f " + findArguments
        + " -printf '%T@ %P\\n'");
    // "%T@" is seconds, a dot and ten digits of fraction: compared as text
    // so that no digit is lost.
    struct Entry {
        std::string time;
        std::string path;
    };
    std::vector<Entry> entries;
    for (auto& line : sortedLines(text)) {
        auto space = line.find(' ');
        auto time = line.substr(0, space);
        // Left-pads the whole seconds to 24 digits so text order is numeric order: "123.5" gets 21
        // zeros in front; a time without a dot gets no padding.
        time = std::string(24 - std::min<std::size_t>(24, time.find('.')), '0') + time;
        entries.push_back(Entry { time, line.substr(space + 1) });
    }
    // Newest first, and at equal times by path ascending.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time > b.time : a.path < b.path;
    });
    std::vector<std::string> paths;
    for (auto& entry : entries)
        paths.push_back(entry.path);
    return paths;
}

// Every file the Glob tool would keep, without its 1000-line cap.
std::vector<std::string> globMatches(const std::string& root, const std::string& pattern)
{
    auto regex = Glob::regex(pattern);
    std::vector<std::string> result;
    FileWalker::walk(root, FileWalker::skipped({ pattern, "" }), {}, [&](const FileWalker::Entry& entry) {
        if (regex->matches(entry.relative))
            result.emplace_back(entry.relative);
        return true;
    });
    // Sorted, so it compares with find's file set in any order.
    std::sort(result.begin(), result.end());
    return result;
}

void compareGlob(const std::string& root, const std::string& pattern, const std::string& findArguments)
{
    // First the file set against find, without the cap, then the tool's own listing with its order
    // and its cap.
    auto expected = findNewestFirst(root, findArguments);
    auto sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(globMatches(root, pattern), sortedExpected) << pattern;

    ToolContext context(root);
    auto shown = GlobTool().run(object({ { "pattern", pattern } }), context, {}).text;
    std::vector<std::string> listed = shown.starts_with("No files found") ? std::vector<std::string>() : lines(shown);
    // Over 1000 files the tool shows 1000 paths, one more line, and the note at index 1001; only
    // the first 1000 paths are compared after that.
    if (expected.size() > 1000) {
        ASSERT_EQ(listed.size(), 1002u);
        EXPECT_EQ(listed[1001], "[Showing the 1000 newest of " + std::to_string(expected.size())
                + " files. Use a narrower pattern or path.]");
        listed.resize(1000);
        expected.resize(1000);
    }
    EXPECT_EQ(listed, expected) << pattern;
}

} // namespace

TEST(GlobAgainstFind, UsrInclude)
{
    if (!std::filesystem::is_directory("/usr/include"))
        GTEST_SKIP() << "no /usr/include";
    // A recursive pattern, everything under one folder, and "*.h" limited to the top level, which
    // find gets by excluding any path with a further slash.
    compareGlob("/usr/include", "**/*.h", "-name '*.h'");
    compareGlob("/usr/include", "linux/**", "-path './linux/*'");
    compareGlob("/usr/include", "*.h", "-path './*.h' ! -path './*/*'");
}

TEST(GlobAgainstFind, GeneratedTree)
{
    TestFolder tree;
    generateTree(tree);
    auto root = tree.path().string();
    compareGlob(root, "**/*.c", "-name '*.c'");
    compareGlob(root, "src/**", "-path './src/*'");
    compareGlob(root, "**/file1*", "-name 'file1*'");
    // "*" keeps only files directly under the root.
    compareGlob(root, "*", "! -path './*/*'");
}

TEST(GlobAgainstFd, SameFilesAsFd)
{
    if (!installed("fdfind"))
        GTEST_SKIP() << "fd is not installed";
    for (std::string root : { std::string("/usr/include") }) {
        if (!std::filesystem::is_directory(root))
            continue;
        auto theirs = sortedLines(output("cd " + shellquote::word(root) + " && fdfind --no-ignore --hidden --type f --extension h"));
        EXPECT_EQ(globMatches(root, "**/*.h"), theirs);
    }
}
