// Reading a repository's head from its files.
#include "InspectorTestSupport.h"

#include "ZephraAppKit/Inspector/GitHead.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;
using Head = GitHead::Head;

// The climb stops at the first folder that holds an entry named .git.
TEST(GitHead, RepositoryRootClimbsToTheNearestDotGit)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "repo/.git");
    std::filesystem::create_directories(scratch / "repo/a/b");
    std::filesystem::create_directories(scratch / "outside/x");
    EXPECT_EQ(GitHead::repositoryRoot(scratch / "repo/a/b"), scratch / "repo");
    // The path is normalized first, so ".", ".." and a trailing slash make no difference.
    EXPECT_EQ(GitHead::repositoryRoot(scratch.path() / "repo/a/./b/../b/"), scratch / "repo");
    // The scratch folder lies in the build tree, inside the project's own
    // checkout: climbing from "outside" ends at that checkout or at "/".
    auto climbed = GitHead::repositoryRoot(scratch / "outside/x");
    // Climbing may find nothing at all, so the result is checked only when one was found.
    if (climbed)
        EXPECT_FALSE(climbed->string().starts_with(scratch.path().string()));
    // No repository is expected above /proc/self.
    EXPECT_FALSE(GitHead::repositoryRoot("/proc/self"));
    // Any kind of entry counts, even a link file that leads nowhere.
    writeText(scratch / "linked/.git", "not a link at all\n");
    EXPECT_EQ(GitHead::repositoryRoot(scratch / "linked"), scratch / "linked");
    // The .git file has no gitdir line, so a root is found but no head.
    EXPECT_FALSE(GitHead::head(scratch / "linked"));
}

TEST(GitHead, HeadContents)
{
    struct Case {
        std::string head;
        std::optional<Head> expected;
    };
    // A 40-character id that starts with "0123abc"; a detached head is shortened to its first
    // seven characters, with their case kept.
    std::string id(40, 'a');
    id.replace(0, 7, "0123abc");
    std::string upper = "0123ABC" + std::string(33, 'F');
    // Together, the cases show that surrounding spaces and blank lines are trimmed. A ref only
    // counts under refs/heads. An id must be exactly 40 hexadecimal characters, so a short or
    // non-hex one gives nothing.
    std::vector<Case> cases = {
        { "ref: refs/heads/feature/login\n", Head::branch("feature/login") },
        { "  ref: refs/heads/main  \n\n", Head::branch("main") },
        { id + "\n", Head::detached("0123abc") },
        { upper + "\n", Head::detached("0123ABC") },
        { "ref: refs/tags/v1\n", std::nullopt },
        { "ref: refs/remotes/origin/main\n", std::nullopt },
        { "abcde\n", std::nullopt },
        { "0123abz" + std::string(33, 'a'), std::nullopt },
        { "", std::nullopt },
        { "\n\n", std::nullopt },
    };
    // Each case gets its own scratch folder, and head is read from two levels down, so the climb
    // is tested as well.
    for (const auto& c : cases) {
        ScratchFolder scratch;
        writeText(scratch / "repo/.git/HEAD", c.head);
        std::filesystem::create_directories(scratch / "repo/deep/er");
        EXPECT_EQ(GitHead::head(scratch / "repo/deep/er"), c.expected) << c.head;
        // branch gives the head's name: the branch name, or the short id when detached.
        EXPECT_EQ(GitHead::branch(scratch / "repo"), c.expected ? std::optional(c.expected->name) : std::nullopt);
    }
}

TEST(GitHead, LinkFilesLeadToTheirGitDirectory)
{
    ScratchFolder scratch;
    writeText(scratch / "main/.git/worktrees/feat/HEAD", "ref: refs/heads/feat\n");
    // A blank line before the key is allowed, and a relative target is resolved from the folder
    // that holds the .git file.
    writeText(scratch / "feat/.git", "\ngitdir: ../main/.git/worktrees/feat\n");
    EXPECT_EQ(GitHead::head(scratch / "feat"), Head::branch("feat"));

    writeText(scratch / "elsewhere/HEAD", std::string(40, 'b') + "\n");
    // Spaces and tabs after the key are trimmed, and an absolute target is used as it stands.
    writeText(scratch / "abs/.git", "gitdir: \t  " + (scratch / "elsewhere").string() + "\n");
    EXPECT_EQ(GitHead::head(scratch / "abs"), Head::detached("bbbbbbb"));

    // Only spaces and tabs are trimmed from the target, and the key is exact.
    writeText(scratch / "cr/.git", "gitdir: ../main/.git/worktrees/feat\r\n");
    EXPECT_FALSE(GitHead::head(scratch / "cr"));
    writeText(scratch / "upper/.git", "GITDIR: ../main/.git/worktrees/feat\n");
    EXPECT_FALSE(GitHead::head(scratch / "upper"));
    writeText(scratch / "broken/.git", "gitdir: ../nowhere\n");
    // A target folder without a HEAD file gives nothing.
    EXPECT_FALSE(GitHead::head(scratch / "broken"));
}

TEST(GitHead, RealRepositoryBranchAndDetachedHead)
{
    ScratchFolder scratch;
    // The ceiling keeps the scratch repository from being mistaken for the project checkout around
    // it.
    testing::ScopedVariable ceiling("GIT_CEILING_DIRECTORIES", scratch.path().string());
    auto repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    testing::git(repo, { "init", "-q" });
    EXPECT_EQ(GitHead::head(repo), Head::branch("main")); // no commit yet: still the branch
    writeText(repo / "a.txt", "a\n");
    testing::git(repo, { "add", "-A" });
    testing::git(repo, { "commit", "-q", "-m", "one" });
    auto id = testing::git(repo, { "rev-parse", "HEAD" });
    testing::git(repo, { "checkout", "-q", "--detach" });
    // A detached head is shown as the first seven characters of the full commit id.
    EXPECT_EQ(GitHead::branch(repo), id.substr(0, 7));
    testing::git(repo, { "checkout", "-q", "-b", "feature/x" });
    testing::git(repo, { "worktree", "add", "-q", "-b", "other", (scratch / "wt").string() });
    EXPECT_EQ(GitHead::head(repo), Head::branch("feature/x"));
    // The linked worktree's head is read through its .git link file and differs from the main one.
    EXPECT_EQ(GitHead::head(scratch / "wt"), Head::branch("other"));
}

} // namespace
} // namespace zephra
