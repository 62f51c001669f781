#include "ZephraCodeKit/Search/FileWalker.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

std::vector<std::string> relativeFiles(const std::filesystem::path& root,
    const std::set<std::string, std::less<>>& ignoring, std::optional<std::size_t> maxFiles = std::nullopt,
    const FileWalker::Exclusion& excluded = {})
{
    std::vector<std::string> result;
    for (auto& file : FileWalker::files(root, ignoring, maxFiles, excluded))
        result.push_back(FileWalker::display(file, root));
    std::sort(result.begin(), result.end());
    return result;
}

using Names = std::vector<std::string>;

} // namespace

TEST(FileWalker, SkipsGeneratedFoldersUnlessNamedAndAlwaysGit)
{
    TestFolder tree;
    tree.write("src/a.js", "");
    tree.write("node_modules/pkg/index.js", "");
    tree.write("build/out.js", "");
    tree.write("sub/build/deep.js", "");
    tree.write(".git/HEAD", "");
    tree.write("dist", "a file named like a generated folder");
    tree.write(".env", "hidden files are listed");

    EXPECT_EQ(relativeFiles(tree.path(), FileWalker::skipped({ "", "" })), (Names { ".env", "src/a.js" }));
    EXPECT_EQ(relativeFiles(tree.path(), FileWalker::skipped({ "build/**", "" })),
        (Names { ".env", "build/out.js", "src/a.js", "sub/build/deep.js" }));
    EXPECT_EQ(relativeFiles(tree.path(), FileWalker::skipped({ "**/*.js", "node_modules/pkg" })),
        (Names { ".env", "node_modules/pkg/index.js", "src/a.js" }));
    EXPECT_EQ(relativeFiles(tree.path(), FileWalker::skipped({ ".git/**", "" })),
        (Names { ".env", "src/a.js" }));
}

TEST(FileWalker, SkippedNamesComeFromEveryPathPiece)
{
    auto names = FileWalker::skipped({ "a/dist//Pods/x", "__pycache__" });
    for (auto* gone : { "dist", "Pods", "__pycache__" })
        EXPECT_FALSE(names.contains(gone)) << gone;
    for (auto* kept : { ".git", "node_modules", "build", ".venv", "DerivedData", ".next", ".build", ".swiftpm" })
        EXPECT_TRUE(names.contains(kept)) << kept;
    EXPECT_EQ(FileWalker::generatedDirectories().size(), 11u);
}

TEST(FileWalker, SymbolicLinksAreNeitherListedNorFollowed)
{
    TestFolder tree;
    tree.write("real/file.txt", "");
    ASSERT_EQ(::symlink((tree / "real/file.txt").c_str(), (tree / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((tree / "real").c_str(), (tree / "linked-folder").c_str()), 0);
    EXPECT_EQ(relativeFiles(tree.path(), {}), (Names { "real/file.txt" }));

    // The root itself may be a link to a folder; paths keep the root as given.
    auto files = FileWalker::files(tree / "linked-folder", {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), tree / "linked-folder/file.txt");
}

TEST(FileWalker, DevicesAndPipesAreNotListed)
{
    TestFolder tree;
    tree.write("plain", "");
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(relativeFiles(tree.path(), {}), (Names { "plain" }));
}

TEST(FileWalker, MissingRootOrFileRootGivesNothing)
{
    TestFolder tree;
    auto file = tree.write("file.txt", "");
    EXPECT_TRUE(FileWalker::files(tree / "absent", {}).empty());
    EXPECT_TRUE(FileWalker::files(file, {}).empty());
}

TEST(FileWalker, StopsAtMaxFiles)
{
    TestFolder tree;
    for (int i = 0; i < 10; ++i)
        tree.write("f" + std::to_string(i), "");
    EXPECT_EQ(FileWalker::files(tree.path(), {}, 3).size(), 3u);
    EXPECT_EQ(FileWalker::files(tree.path(), {}, 30).size(), 10u);
}

TEST(FileWalker, ExcludedFoldersAreNotEntered)
{
    TestFolder tree;
    tree.write("secret/deep/key.pem", "");
    tree.write("open/readme.md", "");
    tree.write("open/private.key", "");
    std::vector<std::string> asked;
    auto excluded = [&](std::string_view path) {
        asked.emplace_back(path);
        return path.ends_with("/secret") || path.ends_with(".key");
    };
    EXPECT_EQ(relativeFiles(tree.path(), {}, std::nullopt, excluded), (Names { "open/readme.md" }));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), tree / "secret/deep"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), tree / "open/readme.md"), 1);
}

TEST(FileWalker, AFoldersEntriesFollowItDepthFirst)
{
    TestFolder tree;
    for (auto* name : { "a/1", "a/b/2", "a/b/3", "a/4", "c/5", "c/d/e/6" })
        tree.write(name, "");
    // Each folder's files form one contiguous run below it.
    std::vector<std::string> order;
    FileWalker::walk(tree.path(), {}, {}, [&](const FileWalker::Entry& entry) {
        order.emplace_back(entry.relative);
        EXPECT_EQ(entry.path, tree.path().string() + "/" + std::string(entry.relative));
        EXPECT_TRUE(entry.relative.ends_with(entry.name));
        EXPECT_GE(entry.folder, 0);
        return true;
    });
    ASSERT_EQ(order.size(), 6u);
    for (std::string prefix : { "a/", "a/b/", "c/", "c/d/" }) {
        auto first = std::find_if(order.begin(), order.end(), [&](auto& p) { return p.starts_with(prefix); });
        auto last = std::find_if(order.rbegin(), order.rend(), [&](auto& p) { return p.starts_with(prefix); });
        EXPECT_TRUE(std::all_of(first, last.base(), [&](auto& p) { return p.starts_with(prefix); })) << prefix;
    }
}

TEST(FileWalker, DeepTreesDoNotKeepEveryFolderOpen)
{
    TestFolder tree;
    std::string deep;
    for (int i = 0; i < 120; ++i)
        deep += "d/";
    tree.write(deep + "bottom.txt", "");
    std::vector<int> folders;
    FileWalker::walk(tree.path(), {}, {}, [&](const FileWalker::Entry& entry) {
        folders.push_back(entry.folder);
        return true;
    });
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], -1);
    EXPECT_EQ(FileWalker::files(tree.path(), {}).at(0).string(), tree / (deep + "bottom.txt"));
}

TEST(FileWalker, UnreadableFoldersArePassedOver)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    TestFolder tree;
    tree.write("locked/inside.txt", "");
    tree.write("open.txt", "");
    ::chmod((tree / "locked").c_str(), 0);
    EXPECT_EQ(relativeFiles(tree.path(), {}), (Names { "open.txt" }));
}

TEST(FileWalker, NamesThatAreNotUTF8AreListed)
{
    TestFolder tree;
    tree.write("caf\xE9/r\xC3\xA9sum\xE9.txt", "");
    EXPECT_EQ(relativeFiles(tree.path(), {}), (Names { "caf\xE9/r\xC3\xA9sum\xE9.txt" }));
}

TEST(FileWalker, DisplayIsRelativeBelowTheRootOnly)
{
    EXPECT_EQ(FileWalker::display("/p/src/a.c", "/p"), "src/a.c");
    EXPECT_EQ(FileWalker::display("/p/src/a.c", "/p/"), "src/a.c");
    EXPECT_EQ(FileWalker::display("/pq/a.c", "/p"), "/pq/a.c");
    EXPECT_EQ(FileWalker::display("/p/a.c", "/"), "p/a.c");
}

TEST(FileWalker, FoldersLargerThanOneListingCallAreListedWhole)
{
    // Long names fill a listing call after some hundreds of entries; the big
    // folder comes between others, whose names must survive its listing.
    TestFolder tree;
    Names expected { "a/first.txt", "z/last.txt" };
    std::string longName(120, 'n');
    for (int i = 0; i < 2500; ++i) {
        auto name = "big/" + longName + std::to_string(i);
        tree.write(name, "");
        expected.push_back(name);
    }
    tree.write("a/first.txt", "");
    tree.write("z/last.txt", "");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(relativeFiles(tree.path(), {}), expected);
}

TEST(FileWalker, IgnoredNamesMatchWhole)
{
    TestFolder tree;
    std::string longName(70, 'L'); // longer than any length the quick check tracks
    for (std::string name : { "dist", "dis", "dista", "disk", "Dist", "build/x", "builds/y", "a/dist/z", "a/node_modules/w" })
        tree.write(name, "");
    tree.write(longName + "/inside", "");
    tree.write(longName + "x", "");
    EXPECT_EQ(relativeFiles(tree.path(), { "dist", "build", "node_modules", longName }),
        (Names { "Dist", longName + "x", "builds/y", "dis", "disk", "dista" }));
}
