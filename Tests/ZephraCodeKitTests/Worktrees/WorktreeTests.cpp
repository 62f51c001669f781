// Worktrees with real git: the manager's rules and the two tools moving a
// session in and out, with Bash following it inside the sandbox.
#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraCodeKit/Tools/BashTool.h"
#include "ZephraCodeKit/Tools/WorktreeManager.h"
#include "ZephraCodeKit/Tools/WorktreeTools.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::readText;
using testing::writeText;

std::string git(const std::filesystem::path& folder, const std::string& arguments)
{
    std::vector<std::string> words = { "-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main",
        "-c", "commit.gpgsign=false" };
    std::string word;
    for (char c : arguments + " ") {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    auto run = WorktreeManager::git(words, folder);
    EXPECT_EQ(run.code, 0) << arguments << ": " << run.output;
    return run.output;
}

// Keeps git from looking above the scratch folder: the build tree lies inside
// the project's own checkout, which must never be taken for the test's.
class GitCeiling {
public:
    explicit GitCeiling(const std::filesystem::path& folder)
    {
        if (const char* old = std::getenv("GIT_CEILING_DIRECTORIES"))
            m_old = old;
        ::setenv("GIT_CEILING_DIRECTORIES", folder.c_str(), 1);
    }
    ~GitCeiling()
    {
        if (m_old)
            ::setenv("GIT_CEILING_DIRECTORIES", m_old->c_str(), 1);
        else
            ::unsetenv("GIT_CEILING_DIRECTORIES");
    }

private:
    std::optional<std::string> m_old;
};

// A repository with one commit, at `folder`.
std::filesystem::path repositoryAt(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "sub");
    git(folder, "init -q");
    writeText(folder / "a.txt", "a\n");
    writeText(folder / "sub" / "b.txt", "b\n");
    git(folder, "add -A");
    git(folder, "commit -q -m first");
    return std::filesystem::canonical(folder);
}

WorktreeManager::Created created(const std::variant<WorktreeManager::Created, WorktreeFailure>& result)
{
    if (auto* failure = std::get_if<WorktreeFailure>(&result))
        ADD_FAILURE() << failure->message;
    return std::get<WorktreeManager::Created>(result);
}

TEST(WorktreeManager, NameRule)
{
    for (std::string name : std::initializer_list<std::string> { "a", std::string(40, 'n'), "fix-1.2_b" })
        EXPECT_TRUE(WorktreeManager::valid(name)) << name;
    for (std::string name : std::initializer_list<std::string> { "", std::string(41, 'n'), "-x", ".x", "a..b", "x.lock", "a/b", "a b", "ab\n", "ab\u2028" })
        EXPECT_FALSE(WorktreeManager::valid(name)) << name;
}

TEST(WorktreeManager, CreatesReentersAndRefuses)
{
    ScratchFolder scratch;
    GitCeiling ceiling(scratch.path());
    auto repository = repositoryAt(scratch / "one" / "app");
    auto root = scratch / "worktrees";

    auto first = created(WorktreeManager::create("feature", repository / "sub", root));
    EXPECT_FALSE(first.reentered);
    std::string digest = hex::encode(std::span<const std::uint8_t>(SHA256::hash(repository.string()).data(), 4));
    std::filesystem::path folder = std::filesystem::canonical(root) / ("app-" + digest) / "feature";
    EXPECT_EQ(first.info, (WorktreeInfo { "feature", "worktree-feature", folder / "sub", folder, repository, repository / "sub" }));
    EXPECT_EQ(readText(folder / "sub" / "b.txt"), "b\n");

    git(folder, "checkout -q -b other");
    auto again = created(WorktreeManager::create("feature", repository, root));
    EXPECT_TRUE(again.reentered);
    EXPECT_EQ(again.info.branch, "other");

    // Another repository with the same folder name gets its own folder.
    auto twin = repositoryAt(scratch / "two" / "app");
    auto other = created(WorktreeManager::create("feature", twin, root));
    EXPECT_NE(other.info.root.parent_path(), folder.parent_path());
    EXPECT_EQ(other.info.root.parent_path().filename().string().substr(0, 4), "app-");

    std::filesystem::create_directories(folder.parent_path() / "stray");
    auto stray = WorktreeManager::create("stray", repository, root);
    ASSERT_TRUE(std::holds_alternative<WorktreeFailure>(stray));
    EXPECT_EQ(std::get<WorktreeFailure>(stray).message,
        (folder.parent_path() / "stray").string() + " exists but is not a worktree of this repository, so it was not entered.");

    auto empty = scratch / "empty";
    std::filesystem::create_directories(empty);
    git(empty, "init -q");
    EXPECT_EQ(std::get<WorktreeFailure>(WorktreeManager::create("x", empty, root)).message,
        "The repository has no commits yet. Make a first commit before using a worktree.");
    auto outside = scratch / "plain";
    std::filesystem::create_directories(outside);
    EXPECT_EQ(std::get<WorktreeFailure>(WorktreeManager::create("x", outside, root)).message,
        outside.string() + " is not inside a git repository, so there is nothing to make a worktree of.");
    EXPECT_EQ(std::get<WorktreeFailure>(WorktreeManager::create("a/b", repository, root)).message,
        "'a/b' is not a valid worktree name: use 1 to 40 letters, digits, dots, dashes or underscores, starting with a "
        "letter or digit.");
}

TEST(WorktreeManager, StateAndRemoval)
{
    ScratchFolder scratch;
    GitCeiling ceiling(scratch.path());
    auto repository = repositoryAt(scratch / "app");
    auto root = scratch / "worktrees";
    auto info = created(WorktreeManager::create("w", repository, root)).info;
    writeText(info.root / "a.txt", "changed\n");
    writeText(info.root / "sub" / "b.txt", "changed\n");
    writeText(info.root / "new.txt", "new\n");
    auto state = WorktreeManager::state(info);
    EXPECT_EQ(state.dirtyFiles, 3);
    EXPECT_EQ(state.aheadCommits, 0);

    git(info.root, "add -A");
    git(info.root, "commit -q -m second");
    EXPECT_EQ(WorktreeManager::state(info).aheadCommits, 1);

    // An unmerged branch survives a plain removal's "-d" but not a discard.
    ASSERT_EQ(WorktreeManager::remove(info, true), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(info.root));
    EXPECT_EQ(WorktreeManager::git({ "rev-parse", "--verify", "-q", "worktree-w" }, repository).code, 1);

    auto kept = created(WorktreeManager::create("k", repository, root)).info;
    git(kept.root, "checkout -q -b renamed");
    kept.branch = "renamed";
    ASSERT_EQ(WorktreeManager::remove(kept, false), std::nullopt);
    EXPECT_EQ(WorktreeManager::git({ "rev-parse", "--verify", "-q", "renamed" }, repository).code, 0);
}

class WorktreeToolsTest : public ::testing::Test {
protected:
    ToolOutput enter(JSONValue input = JSONValue::object({}))
    {
        return enterTool.run(input, context.resolved(), {});
    }
    ToolOutput exit(JSONValue input) { return exitTool.run(input, context.resolved(), {}); }
    ToolOutput bash(const std::string& command)
    {
        return bashTool.run(JSONValue::object({ { "command", command } }), context.resolved(), {});
    }

    ScratchFolder scratch;
    GitCeiling ceiling { scratch.path() };
    std::filesystem::path repository = repositoryAt(scratch / "project");
    std::filesystem::path root = scratch / "worktrees";
    int nextID = 0;
    EnterWorktreeTool enterTool { root, [this] {
                                     std::array<std::uint8_t, 16> bytes {};
                                     bytes[0] = static_cast<std::uint8_t>(0xab + nextID++);
                                     bytes[1] = 0xcd;
                                     bytes[2] = 0xef;
                                     return UUID(bytes);
                                 } };
    ExitWorktreeTool exitTool;
    BashTool bashTool { {} };
    ToolContext context = [this] {
        ToolContext made(repository);
        made.workspace = std::make_shared<WorkspaceState>();
        return made;
    }();
};

TEST_F(WorktreeToolsTest, EnterAndKeep)
{
    auto entered = enter();
    ASSERT_FALSE(entered.isError) << entered.text;
    auto info = *context.workspace->worktree();
    EXPECT_EQ(info.name, "wt-abcdef");
    EXPECT_EQ(entered.text,
        "Created and entered the worktree wt-abcdef on branch worktree-wt-abcdef.\nWorking directory: " + info.path.string()
            + "\nRelative paths and commands now run there. The main checkout (" + repository.string()
            + ") is untouched; writing to it asks for approval. Leave with ExitWorktree (keep or remove).");
    EXPECT_EQ(context.resolved().workingDirectory, info.path);
    EXPECT_EQ(context.shell->currentDirectory(), info.path);

    auto twice = enter(JSONValue::object({ { "name", "other" } }));
    EXPECT_EQ(twice, ToolOutput::error("This session is already in the worktree wt-abcdef (" + info.root.string()
                         + "). Leave it with ExitWorktree first."));

    EXPECT_EQ(exit(JSONValue::object({ { "action", "Keep" } })), ToolOutput::error("action must be \"keep\" or \"remove\""));
    EXPECT_EQ(exit(JSONValue::object({ { "action", "keep" } })),
        ToolOutput("Left the worktree wt-abcdef. It stays at " + info.root.string()
                + " on branch worktree-wt-abcdef; enter it again with EnterWorktree (name: \"wt-abcdef\"). Working "
                  "directory: "
                + repository.string(),
            false));
    EXPECT_EQ(context.resolved().workingDirectory, repository);
    EXPECT_EQ(context.shell->currentDirectory(), repository);
    EXPECT_TRUE(std::filesystem::exists(info.root));

    auto back = enter(JSONValue::object({ { "name", "wt-abcdef" } }));
    EXPECT_TRUE(back.text.starts_with("Re-entered the worktree wt-abcdef on branch worktree-wt-abcdef.")) << back.text;
    EXPECT_EQ(exit(JSONValue::object({ { "action", "remove" } })),
        ToolOutput("Removed the worktree wt-abcdef and its branch worktree-wt-abcdef. Working directory: " + repository.string(),
            false));
    EXPECT_EQ(exit(JSONValue::object({ { "action", "keep" } })), ToolOutput::error("This session is not in a worktree."));
}

TEST_F(WorktreeToolsTest, RemovalRefusesToLoseWork)
{
    ASSERT_FALSE(enter(JSONValue::object({ { "name", 12 } })).isError);
    auto info = *context.workspace->worktree();
    EXPECT_EQ(info.name, "wt-abcdef");
    writeText(info.root / "a.txt", "x\n");
    writeText(info.root / "c.txt", "x\n");
    EXPECT_EQ(exit(JSONValue::object({ { "action", "remove" }, { "discard_changes", "true" } })),
        ToolOutput::error("The worktree has uncommitted changes (2 files). Commit them, keep the worktree, or call again "
                          "with discard_changes true if the user agreed to lose them."));
    git(info.root, "add -A");
    git(info.root, "commit -q -m work");
    EXPECT_EQ(exit(JSONValue::object({ { "action", "remove" } })),
        ToolOutput::error("Branch worktree-wt-abcdef has 1 commit that are not in the main checkout. Merge them, keep the "
                          "worktree, or call again with discard_changes true if the user agreed to lose them."));
    EXPECT_TRUE(context.workspace->worktree());
    auto removed = exit(JSONValue::object({ { "action", "remove" }, { "discard_changes", true } }));
    EXPECT_FALSE(removed.isError) << removed.text;
    EXPECT_FALSE(std::filesystem::exists(info.root));
    EXPECT_NE(WorktreeManager::git({ "rev-parse", "--verify", "-q", "worktree-wt-abcdef" }, repository).code, 0);
}

TEST_F(WorktreeToolsTest, WithoutAWorkspaceNothingIsAvailable)
{
    ToolContext bare(repository);
    EXPECT_EQ(enterTool.run(JSONValue::object({}), bare, {}), ToolOutput::error("Worktrees are not available in this session."));
    EXPECT_EQ(exitTool.run(JSONValue::object({ { "action", "keep" } }), bare, {}),
        ToolOutput::error("Worktrees are not available in this session."));
    EXPECT_EQ(bare.resolved().sandbox, nullptr);
}

TEST_F(WorktreeToolsTest, BashFollowsTheSessionIntoTheWorktreeInsideTheSandbox)
{
    auto home = scratch / "home";
    std::filesystem::create_directories(home);
    context.sandbox = std::make_shared<const SandboxPolicy>(SandboxPolicy::make(repository, home, SandboxConfig {}, {}));
    ASSERT_FALSE(enter(JSONValue::object({ { "name", "iso" } })).isError);
    auto info = *context.workspace->worktree();

    EXPECT_EQ(bash("pwd").text, info.path.string() + "\n");
    EXPECT_EQ(bash("echo made > inside.txt && cat inside.txt").text, "made\n");
    EXPECT_EQ(readText(info.path / "inside.txt"), "made\n");
    // The session's own project stays writable as it was (what asks there is
    // the permission decision); anything beyond both is refused.
    auto beyond = bash("echo nope > '" + scratch.path().string() + "/escaped.txt'");
    EXPECT_TRUE(beyond.isError) << beyond.text;
    EXPECT_NE(beyond.text.find("Read-only file system"), std::string::npos) << beyond.text;
    EXPECT_FALSE(std::filesystem::exists(scratch / "escaped.txt"));
}

} // namespace
} // namespace zephra
