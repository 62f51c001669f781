#include "ZephraCodeKit/Tools/GlobTool.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

class GlobToolTest : public ::testing::Test {
protected:
    ToolOutput glob(const JSONValue& pattern, std::optional<JSONValue> path = std::nullopt)
    {
        JSONObject input({ { "pattern", pattern } });
        if (path)
            input.set("path", *path);
        return GlobTool().run(JSONValue(input), context, {});
    }
    // Files dated one second apart, the first newest.
    void writeNewestFirst(std::initializer_list<const char*> names)
    {
        long seconds = 1700000000 + static_cast<long>(names.size());
        for (auto* name : names)
            setModificationTime(tree.write(name, ""), seconds--);
    }

    TestFolder tree;
    ToolContext context { tree.path() };
};

} // namespace

TEST_F(GlobToolTest, MatchesRelativePathsNewestFirst)
{
    writeNewestFirst({ "sub/deep/c.txt", "b.txt", "sub/a.txt", "sub/a.md" });
    EXPECT_EQ(glob("*.txt"), ToolOutput("b.txt", false));
    EXPECT_EQ(glob("**/*.txt"), ToolOutput("sub/deep/c.txt\nb.txt\nsub/a.txt", false));
    EXPECT_EQ(glob("*", "sub"), ToolOutput("a.txt\na.md", false));
    EXPECT_EQ(glob("**/*.txt", tree / "sub/deep"), ToolOutput("c.txt", false));
    EXPECT_EQ(glob("**/*.txt", 42), glob("**/*.txt"));
}

TEST_F(GlobToolTest, EqualDatesSortByPath)
{
    for (auto* name : { "b.c", "a/z.c", "a.c" })
        setModificationTime(tree.write(name, ""), 1600000000);
    EXPECT_EQ(glob("**/*.c"), ToolOutput("a.c\na/z.c\nb.c", false));
}

TEST_F(GlobToolTest, SkipsGeneratedFoldersUnlessNamed)
{
    writeNewestFirst({ "node_modules/pkg/index.js", "src/app.js", ".git/hooks/x.js", "build/out.js" });
    EXPECT_EQ(glob("**/*.js"), ToolOutput("src/app.js", false));
    EXPECT_EQ(glob("node_modules/**/*.js"), ToolOutput("node_modules/pkg/index.js", false));
    EXPECT_EQ(glob("**/*.js", "build"), ToolOutput("out.js", false));
    EXPECT_EQ(glob(".git/**"), ToolOutput("No files found matching .git/**", false));
}

TEST_F(GlobToolTest, ReadDeniedFilesAreNeverListed)
{
    writeNewestFirst({ "secrets/key.txt", "open.txt", "private.txt" });
    context.isReadDenied = [&](std::string_view path) {
        return path == tree / "secrets" || path == tree / "private.txt";
    };
    EXPECT_EQ(glob("**/*.txt"), ToolOutput("open.txt", false));
}

TEST_F(GlobToolTest, ListsAtMostAThousandNewest)
{
    for (int i = 0; i < 1500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.log", i);
        setModificationTime(tree.write(name, ""), 1600000000 + i);
    }
    auto output = glob("*.log");
    auto shown = lines(output.text);
    ASSERT_EQ(shown.size(), 1002u);
    EXPECT_EQ(shown[0], "f1499.log");
    EXPECT_EQ(shown[999], "f0500.log");
    EXPECT_EQ(shown[1000], "");
    EXPECT_EQ(shown[1001], "[Showing the 1000 newest of 1500 files. Use a narrower pattern or path.]");
}

TEST_F(GlobToolTest, TheListedThousandAreTheNewestInOrder)
{
    // Dates scattered and often shared, in folders, so that neither the walk
    // order nor the names alone give the answer.
    struct File {
        long seconds;
        std::string path;
    };
    std::vector<File> files;
    for (int i = 0; i < 1600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d/f%04d.c", (i * 7) % 5, (i * 389) % 1600);
        files.push_back({ 1600000000 + (i * 7919) % 400, name });
        setModificationTime(tree.write(name, ""), files.back().seconds);
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return a.seconds != b.seconds ? a.seconds > b.seconds : a.path < b.path;
    });
    auto shown = lines(glob("**/*.c").text);
    ASSERT_EQ(shown.size(), 1002u);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(shown[i], files[i].path) << i;
    EXPECT_EQ(shown[1001], "[Showing the 1000 newest of 1600 files. Use a narrower pattern or path.]");
}

TEST_F(GlobToolTest, Refusals)
{
    auto file = tree.write("file.txt", "");
    struct Case {
        JSONValue input;
        ToolOutput expected;
    };
    const Case cases[] = {
        { object({}), ToolOutput::error("pattern is required") },
        { object({ { "pattern", true } }), ToolOutput::error("pattern is required") },
        { object({ { "pattern", "{a,b" } }), ToolOutput::error("Invalid glob pattern: {a,b") },
        { object({ { "pattern", "*" }, { "path", "file.txt" } }), ToolOutput::error("Directory does not exist: " + file) },
        { object({ { "pattern", "*" }, { "path", "gone/../x" } }), ToolOutput::error("Directory does not exist: " + tree / "x") },
        { object({ { "pattern", "/tmp/*.txt" } }), ToolOutput("No files found matching /tmp/*.txt", false) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobTool().run(c.input, context, {}), c.expected) << c.input.serialized();
}

TEST_F(GlobToolTest, NamesThatAreNotUTF8AreShownEscapedAndMatchedSo)
{
    tree.write("caf\xE9.txt", "");
    EXPECT_EQ(glob("*.txt"), ToolOutput("caf\\xE9.txt", false));
    EXPECT_EQ(glob("caf\\xE9*"), ToolOutput("caf\\xE9.txt", false));
}

TEST_F(GlobToolTest, StopsWhenCancelled)
{
    tree.write("a.txt", "");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(GlobTool().run(object({ { "pattern", "**" } }), context, stop.get_token()), CancellationError);
}
