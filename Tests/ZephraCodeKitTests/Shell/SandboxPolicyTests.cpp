/*
 * Tests the sandbox layer: SandboxPath turns paths into canonical form, SandboxPolicy builds the
 * folder lists for a session and renders them as bubblewrap arguments, and SandboxMountPoints
 * lends out empty placeholder folders through leases. Most tests work inside their own
 * ScratchFolder, so real paths come from the scratch root. The mount-point tests also share the
 * process-wide journal folder, where each process keeps a stash named by its process id with a
 * ".stash" extension; the sweep and cleared-stash tests change it directly.
 */
#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxMountPoints.h"
#include "ZephraCodeKit/Sandbox/SandboxPath.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Gives the index where the contiguous sequence run first starts in list, or -1. For example, list
// {"bwrap", "--cap-drop", "ALL"} and run {"--cap-drop", "ALL"} give 1. An empty run gives 0.
std::ptrdiff_t indexOf(const std::vector<std::string>& list, const std::vector<std::string>& run)
{
    auto found = std::search(list.begin(), list.end(), run.begin(), run.end());
    // std::search returns list.end() when there is no match, and that becomes -1.
    return found == list.end() ? -1 : found - list.begin();
}

} // namespace

TEST(SandboxPath, ResolvesLinksAlsoBelowMissingFolders)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "real");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "link");
    std::string root = scratch.path().string();
    struct Case {
        std::string path;
        std::string canonical;
    };
    // The third and fourth cases check that links are still resolved when a later part is missing.
    // In the fourth, ".." is applied after "link" became "real", so it gives root/real/other and
    // not root/other. The last case has nothing on disk and stays unchanged.
    const Case cases[] = {
        { "/", "/" },
        { root + "/link", root + "/real" },
        { root + "/link/missing/deeper", root + "/real/missing/deeper" },
        { root + "/link/missing/../other", root + "/real/other" },
        { root + "/nothing/at/all", root + "/nothing/at/all" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(SandboxPath::canonical(testCase.path), testCase.canonical) << testCase.path;
    // A relative name is anchored at the current working directory.
    EXPECT_EQ(SandboxPath::canonical("relative-name"), std::filesystem::current_path().string() + "/relative-name");
}

// The cheap walk below a resolved folder answers as resolving the whole path.
TEST(SandboxPath, BelowACanonicalFolderAnswersAsTheWholePath)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "real" / "inner");
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "link");
    std::filesystem::create_symlink(scratch / "gone", scratch / "dangling");
    std::ofstream(scratch / "file") << "x";
    // The root is canonicalized first because canonicalBelow starts from a folder that is already
    // resolved. The scratch path itself may sit below a link.
    std::string root = SandboxPath::canonical(scratch.path().string());
    // The names cover the empty name, doubled slashes and ".", a link, a dangling link, a regular
    // file with a name below it, missing parts, and ".." on either side of a link.
    for (std::string name : { "", "real", "real/inner", "real//inner/./", "link", "link/inner/deeper", "dangling",
             "dangling/below", "file", "file/below", "missing", "missing/a/b", "real/../link/x", "missing/../real" }) {
        EXPECT_EQ(SandboxPath::canonicalBelow(root, name), SandboxPath::canonical(root + "/" + name)) << name;
    }
    EXPECT_EQ(SandboxPath::canonicalBelow("/", "tmp"), SandboxPath::canonical("/tmp"));
    // Fixed expectations pin the answer, so the two functions cannot agree on a wrong result.
    EXPECT_EQ(SandboxPath::canonicalBelow(root, "link/inner"), root + "/real/inner");
    EXPECT_EQ(SandboxPath::canonicalBelow(root, "missing/a/b"), root + "/missing/a/b");
}

TEST(SandboxPolicy, CollectsTheSessionsFolders)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "project");
    std::filesystem::create_directories(scratch / "home");
    std::string project = (scratch / "project").string();
    std::string home = (scratch / "home").string();
    // The tests show that "~" in the config's paths is expanded against the home folder given to
    // make. "~/extra" becomes home/extra and "~/private" becomes home/private.
    SandboxConfig config { true, false, { "~/extra", "/opt/build" }, { "~/private" }, { "/etc/zephra" } };
    auto policy = SandboxPolicy::make(scratch / "project", scratch / "home", config, { "/srv/shared" });

    // The expected order is the project, the extra roots passed to make, the temporary folders,
    // the package caches under home, and then the config's own writable paths.
    std::vector<std::string> writable { project, "/srv/shared" };
    for (const auto& folder : SandboxPolicy::temporaryFolders())
        writable.push_back(folder);
    for (const auto& name : SandboxPolicy::packageCaches())
        writable.push_back(home + "/" + name);
    writable.push_back(home + "/extra");
    writable.push_back("/opt/build");
    EXPECT_EQ(policy.writableRoots, writable);

    auto projectNames = SandboxPolicy::projectWriteProtected().size();
    // denyWrite holds the project's protected names, then the home's, then the single config
    // entry. With 3 project names and 5 home names, the size would be 9.
    ASSERT_EQ(policy.denyWrite.size(), projectNames + SandboxPolicy::homeWriteProtected().size() + 1u);
    EXPECT_EQ(policy.denyWrite.front(), project + "/.git/hooks");
    // Index projectNames is the first home entry, which proves all project entries come first.
    EXPECT_EQ(policy.denyWrite[projectNames], home + "/.zephra");
    EXPECT_EQ(policy.denyWrite.back(), "/etc/zephra");
    EXPECT_EQ(policy.denyRead.front(), home + "/.ssh");
    EXPECT_EQ(policy.denyRead.back(), home + "/private");
    EXPECT_FALSE(policy.allowNetwork);
    EXPECT_EQ(policy.executable, "/usr/bin/bwrap");
    EXPECT_EQ(policy.gitRoots, std::vector<std::string> { project });
    // The user's temporary folder appears in canonical form among the writable roots.
    EXPECT_NE(std::find(writable.begin(), writable.end(), SandboxPath::canonical(userTemporaryFolder().string())),
        writable.end());

    // The worktree folder is never created; its plain string is expected verbatim.
    auto worktree = policy.adding((scratch / "worktree").string());
    std::string root = (scratch / "worktree").string();
    EXPECT_EQ(worktree.writableRoots.back(), root);
    EXPECT_EQ(worktree.gitRoots, (std::vector<std::string> { project, root }));
    // A worktree gets only the project's protected names appended after the existing ones, not the
    // home's. Its read denials are unchanged.
    EXPECT_EQ(worktree.denyWrite.size(), policy.denyWrite.size() + projectNames);
    EXPECT_EQ(worktree.denyWrite[policy.denyWrite.size()], root + "/.git/hooks");
    EXPECT_EQ(worktree.denyRead, policy.denyRead);
}

TEST(SandboxPolicy, RendersBubblewrapArguments)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "project" / ".git" / "hooks");
    writeText(scratch / "project" / ".git" / "config", "");
    writeText(scratch / "home" / ".ssh" / "id", "secret");
    writeText(scratch / "home" / ".netrc", "secret");
    std::string project = (scratch / "project").string();
    std::string home = (scratch / "home").string();

    // Both network settings are checked, because the argument list shifts by one entry between
    // them.
    for (bool network : { true, false }) {
        SandboxConfig config;
        config.allowNetwork = network;
        // The .git folder, its config, .ssh and .netrc are created beforehand so their rules have
        // real targets.
        auto arguments = SandboxPolicy::make(scratch / "project", scratch / "home", config, {}).profile({});
        EXPECT_EQ(indexOf(arguments, { "--unshare-net" }) >= 0, !network);
        EXPECT_GE(indexOf(arguments, { "--die-with-parent" }), 0);
        EXPECT_GE(indexOf(arguments, { "--cap-drop", "ALL" }), 0);
        // No terminal to type into, no other process to see; the filter comes
        // last, read from its descriptor.
        EXPECT_GE(indexOf(arguments, { "--new-session" }), 0);
        EXPECT_GE(indexOf(arguments, { "--unshare-pid" }), 0);
        // "--seccomp 3" tells bubblewrap to read the filter from descriptor 3.
        EXPECT_EQ(arguments.back(), "3");
        EXPECT_EQ(arguments[arguments.size() - 2], "--seccomp");
        auto root = indexOf(arguments, { "--ro-bind", "/", "/" });
        auto projectBind = indexOf(arguments, { "--bind", project, project });
        auto gitInPlace = indexOf(arguments, { "--bind", project + "/.git", project + "/.git" });
        auto hooks = indexOf(arguments, { "--ro-bind", project + "/.git/hooks", project + "/.git/hooks" });
        auto gitConfig = indexOf(arguments, { "--ro-bind", project + "/.git/config", project + "/.git/config" });
        // .ssh is hidden behind an empty tmpfs with mode 0000 that is then remounted read-only.
        auto ssh = indexOf(arguments, { "--perms", "0000", "--tmpfs", home + "/.ssh", "--remount-ro", home + "/.ssh" });
        // Only the path itself is searched for .netrc, so this test pins its position but not the
        // form of its rule.
        auto netrc = indexOf(arguments, { home + "/.netrc" });
        // The read-only root bind sits one place later without network, because "--unshare-net"
        // comes before it.
        EXPECT_EQ(root, network ? 5 : 6);
        EXPECT_GT(indexOf(arguments, { "--proc", "/proc" }), root);
        // bubblewrap applies mounts in order and later ones shadow earlier ones. Starting from a
        // read-only root, the project is made writable, .git is rebound inside it, and hooks and
        // config are made read-only again on top. Any other order would let a wider mount undo a
        // narrower one.
        EXPECT_LT(root, projectBind);
        EXPECT_LT(projectBind, gitInPlace);
        EXPECT_LT(gitInPlace, hooks);
        EXPECT_LT(hooks, gitConfig);
        EXPECT_LT(gitConfig, ssh);
        EXPECT_LT(gitConfig, netrc);
        // The home is not writable: its protected files need no rule.
        EXPECT_EQ(indexOf(arguments, { home + "/.bashrc" }), -1);
        // Inspection never makes folders.
        EXPECT_FALSE(std::filesystem::exists(scratch / "project" / ".vscode"));
    }
}

TEST(SandboxMountPoints, KeepsAFolderWhileAnyLeaseHoldsIt)
{
    ScratchFolder scratch;
    std::string path = (scratch / "placeholder").string();
    // Two leases on one path show that the folder is shared: it stays while either lease holds it
    // and goes only when the last one is released.
    auto first = std::make_unique<SandboxMountPoints::Lease>();
    auto second = std::make_unique<SandboxMountPoints::Lease>();
    ASSERT_TRUE(first->holdFolder(path));
    ASSERT_TRUE(second->holdFolder(path));
    EXPECT_TRUE(SandboxMountPoints::Lease::isHeldPlaceholder(path));
    first.reset();
    EXPECT_TRUE(std::filesystem::is_directory(path));
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A folder that is not ours is never taken, and one that was filled stays.
    std::filesystem::create_directory(scratch / "users");
    SandboxMountPoints::Lease lease;
    // A folder that already existed was not made by a lease, so holding it is refused.
    EXPECT_FALSE(lease.holdFolder((scratch / "users").string()));
    {
        // Content written into a held placeholder keeps the folder after the lease ends.
        SandboxMountPoints::Lease filled;
        ASSERT_TRUE(filled.holdFolder((scratch / "filled").string()));
        writeText(scratch / "filled" / "content", "x");
    }
    EXPECT_TRUE(std::filesystem::exists(scratch / "filled" / "content"));
}

// A placeholder folder may be moved in from a stash and back rather than
// made and removed; either way, whatever happened to it from outside while
// it was held decides what stays, exactly as for one made in place.
TEST(SandboxMountPoints, WhatHappensToAHeldFolderDecidesWhatStays)
{
    ScratchFolder scratch;
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fromOutside;
        std::function<void(const fs::path&)> check;
    };
    // Each case pairs a change made from outside while the folder is held with a check run after
    // release.
    const Case cases[] = {
        { "untouched", [](const fs::path&) {}, [](const fs::path& path) { EXPECT_FALSE(fs::exists(fs::symlink_status(path))); } },
        { "filled",
            [](const fs::path& path) { writeText(path / "notes", "mine"); },
            [](const fs::path& path) { EXPECT_EQ(readText(path / "notes"), "mine"); } },
        { "filled with a folder",
            [](const fs::path& path) { fs::create_directory(path / "inner"); },
            [](const fs::path& path) { EXPECT_TRUE(fs::is_directory(path / "inner")); } },
        { "replaced by a file",
            [](const fs::path& path) {
                fs::remove(path);
                writeText(path, "mine");
            },
            [](const fs::path& path) { EXPECT_EQ(readText(path), "mine"); } },
        { "replaced by a link",
            [](const fs::path& path) {
                fs::remove(path);
                fs::create_directory_symlink("/", path);
            },
            [](const fs::path& path) { EXPECT_TRUE(fs::is_symlink(path)); } },
        { "removed", [](const fs::path& path) { fs::remove(path); },
            [](const fs::path& path) { EXPECT_FALSE(fs::exists(fs::symlink_status(path))); } },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::path path = scratch / (std::string("placeholder-") + item.name);
        // Held and let go a few times first, so that a kept folder is reused.
        for (int round = 0; round < 3; ++round) {
            {
                SandboxMountPoints::Lease lease;
                ASSERT_TRUE(lease.holdFolder(path.string()));
                ASSERT_TRUE(fs::is_directory(path));
                EXPECT_TRUE(fs::is_empty(path));
            }
            // symlink_status is used so that even a dangling link at the path counts as present.
            ASSERT_FALSE(fs::exists(fs::symlink_status(path)));
        }
        {
            SandboxMountPoints::Lease lease;
            ASSERT_TRUE(lease.holdFolder(path.string()));
            item.fromOutside(path);
        }
        item.check(path);
        // A later placeholder elsewhere is an empty folder all the same.
        fs::path next = scratch / (std::string("next-") + item.name);
        {
            SandboxMountPoints::Lease lease;
            // A placeholder at a new path must still start empty, even after an earlier one was
            // filled or replaced.
            ASSERT_TRUE(lease.holdFolder(next.string()));
            EXPECT_TRUE(fs::is_directory(next));
            EXPECT_TRUE(fs::is_empty(next));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(next)));
    }
}

// The folders an ended process kept for reuse are swept at the next start,
// with its journal or without (another version may have taken that alone);
// only empty folders go.
TEST(SandboxMountPoints, ASweepRemovesTheStashOfAnEndedProcess)
{
    namespace fs = std::filesystem;
    // Stash folders are named "pid-n.stash", as the filter in the cleared-stash test shows. This
    // one is treated as the stash of a process that has ended.
    fs::path stash = fs::path(SandboxMountPoints::journalFolder()) / "999999-1.stash";
    fs::create_directories(stash / "0");
    fs::create_directories(stash / "1");
    writeText(stash / "2" / "kept", "x");
    // The sweep removes the empty folders 0 and 1 but keeps folder 2, which has a file in it.
    SandboxMountPoints::sweep();
    EXPECT_FALSE(fs::exists(stash / "0"));
    EXPECT_FALSE(fs::exists(stash / "1"));
    EXPECT_EQ(readText(stash / "2" / "kept"), "x");
    // On a second pass with only an empty folder left, the whole stash goes.
    fs::remove_all(stash);
    fs::create_directories(stash / "0");
    SandboxMountPoints::sweep();
    EXPECT_FALSE(fs::exists(stash));
}

// Something may clear this process's stash (a cleaner of temporary folders):
// placeholders are made all the same and leave nothing.
TEST(SandboxMountPoints, AClearedStashStillGivesPlaceholders)
{
    namespace fs = std::filesystem;
    ScratchFolder scratch;
    std::string path = (scratch / "placeholder").string();
    auto holdAndLetGo = [&] {
        {
            SandboxMountPoints::Lease lease;
            ASSERT_TRUE(lease.holdFolder(path));
            EXPECT_TRUE(fs::is_directory(path));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    };
    holdAndLetGo();
    // Removes this process's own stashes: names that start with its process id and a dash and end
    // in ".stash".
    for (const auto& entry : fs::directory_iterator(SandboxMountPoints::journalFolder())) {
        if (entry.path().filename().string().starts_with(std::to_string(::getpid()) + "-")
            && entry.path().extension() == ".stash")
            fs::remove_all(entry.path());
    }
    // Two more rounds check both the first lease after clearing and one after that.
    holdAndLetGo();
    holdAndLetGo();
}
