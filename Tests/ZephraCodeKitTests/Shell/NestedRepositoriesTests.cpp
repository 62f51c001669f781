#include "ShellTestSupport.h"

#include "ZephraCodeKit/Sandbox/NestedRepositories.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <thread>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace zephra {

void PrintTo(const NestedRepositories::Found& found, std::ostream* stream)
{
    *stream << found.path << (found.isFolder ? " (folder)" : " (file)");
}

} // namespace zephra

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

void makeRepository(const fs::path& folder)
{
    writeText(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
}

// Folders for the walk to find and to pass by: a clone, a submodule's link,
// one at the deepest level walked and one below it, one under a protected
// folder, and links to a repository outside.
void makeTree(const fs::path& root, const fs::path& outside)
{
    makeRepository(root);
    fs::create_directories(root / "a" / "b" / "c");
    makeRepository(root / "a" / "sub");
    writeText(root / "lib" / ".git", "gitdir: ../.git/modules/lib\n");
    makeRepository(root / "deep" / "1" / "2" / "3" / "4" / "5" / "6");
    makeRepository(root / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / "7");
    makeRepository(root / ".vscode" / "inner");
    makeRepository(outside / "repository");
    fs::create_directory_symlink(outside / "repository", root / "linked");
    fs::create_directory_symlink(outside, root / "a" / "up");
}

std::set<std::string> relative(const std::vector<NestedRepositories::Found>& found, const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : found)
        paths.insert(fs::path(entry.path).lexically_relative(root).string() + (entry.isFolder ? "/" : ""));
    return paths;
}

std::vector<NestedRepositories::Found> freshWalk(const fs::path& root)
{
    return NestedRepositories().find(root.string());
}

// A record is trusted only for folders whose stamps are older than the
// settle time: the clock has to pass it (no thread is waited for here).
std::chrono::system_clock::time_point waitUntilSettled(std::chrono::system_clock::time_point made)
{
    auto settled = made + std::chrono::seconds(NestedRepositories::settleTime) + std::chrono::milliseconds(100);
    while (std::chrono::system_clock::now() < settled)
        std::this_thread::sleep_until(settled);
    return std::chrono::system_clock::now();
}

// The local file systems whose folders the kept walk watches.
bool watchesFolders(const fs::path& folder)
{
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) != 0)
        ADD_FAILURE() << "statfs " << folder;
    return system.f_type == EXT4_SUPER_MAGIC || system.f_type == TMPFS_MAGIC || system.f_type == XFS_SUPER_MAGIC
        || system.f_type == BTRFS_SUPER_MAGIC || system.f_type == F2FS_SUPER_MAGIC;
}

} // namespace

TEST(NestedRepositories, FindsRepositoriesWithinTheBoundsWithoutFollowingLinks)
{
    ScratchFolder scratch;
    makeTree(scratch / "root", scratch / "outside");
    auto found = freshWalk(scratch / "root");
    EXPECT_EQ(relative(found, scratch / "root"),
        (std::set<std::string> { "lib/.git", "a/sub/.git/", "deep/1/2/3/4/5/6/.git/" }));
    // Shallow first.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.back().path, (scratch / "root" / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / ".git").string());
}

// After each change a walk that uses its record finds what a fresh walk
// finds, also when the change comes within the same clock tick as the walk
// before it.
TEST(NestedRepositories, KeptWalkFindsWhatAFreshWalkFindsAfterEachChange)
{
    ScratchFolder scratch;
    struct Case {
        std::string name;
        std::function<void(const fs::path& root, const fs::path& outside)> change;
    };
    const Case cases[] = {
        { "a clone made deep down", [](auto& root, auto&) { makeRepository(root / "a" / "b" / "c" / "new"); } },
        { "a clone made at the top", [](auto& root, auto&) { makeRepository(root / "top"); } },
        { "a repository moved in",
            [](auto& root, auto& outside) { fs::rename(outside / "repository", root / "a" / "b" / "moved"); } },
        { "a repository removed", [](auto& root, auto&) { fs::remove_all(root / "a" / "sub"); } },
        { "a repository moved out", [](auto& root, auto& outside) { fs::rename(root / "a" / "sub", outside / "s"); } },
        { "a folder above one renamed", [](auto& root, auto&) { fs::rename(root / "a", root / "z"); } },
        { "a git folder become a link file",
            [](auto& root, auto&) {
                fs::remove_all(root / "a" / "sub" / ".git");
                writeText(root / "a" / "sub" / ".git", "gitdir: elsewhere\n");
            } },
        { "a link file become a git folder",
            [](auto& root, auto&) {
                fs::remove(root / "lib" / ".git");
                makeRepository(root / "lib");
            } },
        { "a folder replaced by a link to a repository",
            [](auto& root, auto& outside) {
                fs::remove_all(root / "a" / "sub");
                fs::create_directory_symlink(outside / "repository", root / "a" / "sub");
            } },
        { "a link replaced by a repository",
            [](auto& root, auto&) {
                fs::remove(root / "linked");
                makeRepository(root / "linked");
            } },
        { "a repository brought within the depth bound",
            [](auto& root, auto&) {
                auto five = root / "deep" / "1" / "2" / "3" / "4" / "5";
                fs::rename(five / "6" / "7", five / "7");
            } },
        { "a repository taken below the depth bound",
            [](auto& root, auto&) {
                auto six = root / "deep" / "1" / "2" / "3" / "4" / "5" / "6";
                fs::rename(six, root / "deep" / "1" / "2" / "3" / "4" / "5" / "x");
                fs::create_directories(six);
                fs::rename(root / "deep" / "1" / "2" / "3" / "4" / "5" / "x", six / "7");
            } },
        { "a protected folder renamed", [](auto& root, auto&) { fs::rename(root / ".vscode", root / "vscode"); } },
        { "the folder bound reached before the deeper repositories",
            [](auto& root, auto&) {
                for (int i = 0; i < 2100; ++i)
                    fs::create_directories(root / "many" / std::to_string(i));
            } },
    };
    auto made = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        makeTree(scratch / std::to_string(i) / "root", scratch / std::to_string(i) / "outside");
    auto settled = waitUntilSettled(made);

    NestedRepositories kept;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& testCase = cases[i];
        auto root = scratch / std::to_string(i) / "root";
        auto outside = scratch / std::to_string(i) / "outside";
        auto before = kept.find(root.string());
        EXPECT_EQ(kept.find(root.string()), before) << testCase.name;
        EXPECT_EQ(kept.foldersReadLastTime(root.string()), 0u) << testCase.name << ": a settled tree is not read again";

        testCase.change(root, outside);
        auto after = kept.find(root.string());
        EXPECT_EQ(after, freshWalk(root)) << testCase.name;
        if (i + 1 < std::size(cases)) {
            EXPECT_LE(kept.foldersReadLastTime(root.string()), 5u) << testCase.name << ": only changed folders are read";
        }
        EXPECT_NE(relative(after, root), relative(before, root)) << testCase.name << ": the change makes no difference";

        // Changed folders were just read; a further change in them now may
        // well leave their stamps as they were.
        int changedAgain = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            struct stat info {};
            if (changedAgain == 20 || entry.is_symlink() || !entry.is_directory()
                || entry.path().string().find("/.git") != std::string::npos
                || ::lstat(entry.path().c_str(), &info) != 0)
                continue;
            auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<
                std::chrono::system_clock::duration>(std::chrono::seconds(info.st_ctim.tv_sec)
                + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
            if (changed > settled - std::chrono::seconds(1)) {
                makeRepository(entry.path() / "again");
                ++changedAgain;
            }
        }
        EXPECT_GT(changedAgain, 0) << testCase.name;
        EXPECT_EQ(kept.find(root.string()), freshWalk(root)) << testCase.name << ", changed again";
    }
}

// On a local file system the folders are watched: a tree made just now (its
// stamps not yet trusted) is not read again while nothing changes, and a
// change in the same clock tick still shows at the next walk.
TEST(NestedRepositories, WatchedFoldersAreTrustedAtOnceAndTheirChangesShow)
{
    ScratchFolder scratch;
    if (!watchesFolders(scratch.path()))
        GTEST_SKIP() << "no folder watches on this file system";
    auto root = scratch / "root";
    makeTree(root, scratch / "outside");
    NestedRepositories kept;
    auto before = kept.find(root.string());
    EXPECT_EQ(kept.find(root.string()), before);
    EXPECT_EQ(kept.foldersReadLastTime(root.string()), 0u);

    const std::function<void()> changes[] = {
        [&] { makeRepository(root / "a" / "b" / "c" / "new"); },
        [&] { fs::rename(root / "a", root / "z"); },
        [&] { fs::remove_all(root / "z" / "sub" / ".git"); },
        [&] { makeRepository(root / "z" / "sub"); },
        [&] {
            fs::remove_all(root / "deep" / "1" / "2");
            fs::create_directory_symlink(scratch / "outside" / "repository", root / "deep" / "1" / "2");
        },
    };
    for (const auto& change : changes) {
        change();
        auto after = kept.find(root.string());
        EXPECT_EQ(after, freshWalk(root));
        EXPECT_NE(after, before);
        EXPECT_GT(kept.foldersReadLastTime(root.string()), 0u);
        EXPECT_EQ(kept.find(root.string()), after);
        EXPECT_EQ(kept.foldersReadLastTime(root.string()), 0u);
        before = after;
    }
}

// Entries the walk passes over (files, links, protected folders: the
// sandbox's placeholders among them) come and go without a folder being read
// again; a ".git" of any kind and a new folder to walk into still show.
TEST(NestedRepositories, EntriesTheWalkPassesOverCauseNoReadAgain)
{
    ScratchFolder scratch;
    if (!watchesFolders(scratch.path()))
        GTEST_SKIP() << "no folder watches on this file system";
    auto root = scratch / "root";
    makeTree(root, scratch / "outside");
    NestedRepositories kept;
    auto before = kept.find(root.string());

    const std::function<void()> passedOver[] = {
        [&] { writeText(root / "notes.txt", "x"); },
        [&] { fs::remove(root / "notes.txt"); },
        [&] { fs::create_directory(root / ".vscode" / "more"); },
        [&] { fs::create_directory(root / ".idea"); },
        [&] { fs::remove(root / ".idea"); },
        [&] { writeText(root / "a" / ".gitconfig", ""); },
        [&] { fs::create_symlink(root / "a", root / "a" / "b" / "loop"); },
        [&] { fs::rename(root / "a" / ".gitconfig", root / "a" / ".npmrc"); },
    };
    for (const auto& change : passedOver) {
        change();
        EXPECT_EQ(kept.find(root.string()), before);
        EXPECT_EQ(kept.foldersReadLastTime(root.string()), 0u);
        EXPECT_EQ(before, freshWalk(root));
    }

    const std::function<void()> seen[] = {
        [&] { writeText(root / "a" / "b" / ".git", "gitdir: elsewhere\n"); },
        [&] { fs::create_directory(root / "a" / "b" / "c" / "d"); },
        [&] { makeRepository(root / "a" / "b" / "c" / "d"); },
        [&] { fs::rename(root / "a" / "b" / "c" / "d", root / "a" / "b" / "c" / ".idea"); },
    };
    for (const auto& change : seen) {
        change();
        auto after = kept.find(root.string());
        EXPECT_GT(kept.foldersReadLastTime(root.string()), 0u);
        EXPECT_EQ(after, freshWalk(root));
    }
}
