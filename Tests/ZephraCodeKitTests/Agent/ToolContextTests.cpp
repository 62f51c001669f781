#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zephra {
namespace {

TEST(ToolContext, ResolvesModelPathsAgainstTheWorkingDirectory)
{
    struct Case {
        std::string workingDirectory;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        { "/Users/u/proj", "notes.txt", "/Users/u/proj/notes.txt" },
        { "/a/b", "../x/./y/", "/a/x/y" },
        { "/a/b", "/a/../../b", "/b" },
        { "/a/b", "", "/a/b" },
        { "/a/b", "//a///b", "/a/b" },
        { "/", "..", "/" },
    };
    for (const auto& c : cases) {
        ToolContext context(c.workingDirectory);
        context.shell->update("/somewhere/else"); // plays no part
        EXPECT_EQ(context.resolve(c.path), c.expected) << c.path;
    }
}

TEST(ToolContext, ExpandsTheHomeFolder)
{
    ToolContext context("/work");
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(context.resolve("~/f"), HostPath::normalized(home + "/f"));
    EXPECT_EQ(context.resolve("~"), HostPath::normalized(home));
    EXPECT_EQ(context.resolve("~root/x"), "/root/x");
}

TEST(ToolContext, MakesMissingSessionPartsAndSharesThemBetweenCopies)
{
    ToolContext context("/p");
    EXPECT_EQ(context.shell->currentDirectory(), std::filesystem::path("/p"));
    ASSERT_TRUE(context.readTracker && context.todos);
    EXPECT_FALSE(context.sandbox || context.background || context.workspace || context.terminal || context.checkpoints
        || context.scheduler || context.isReadDenied);

    ToolContext copy = context;
    copy.readTracker->record("/p/a", ReadState::full);
    EXPECT_EQ(context.readTracker->state("/p/a"), ReadState::full);
}

TEST(ToolContext, ResolvedMovesIntoTheCurrentWorktreeOnly)
{
    auto root = std::filesystem::temp_directory_path() / "zephra-agent-worktree";
    std::filesystem::create_directories(root / "sub");
    ToolContext context("/project");
    EXPECT_EQ(context.resolved().workingDirectory, "/project");

    context.workspace = std::make_shared<WorkspaceState>();
    EXPECT_EQ(context.resolved().workingDirectory, "/project");

    auto policy = std::make_shared<SandboxPolicy>();
    policy->writableRoots = { "/project" };
    context.sandbox = policy;
    context.workspace->enter({ "w", "worktree-w", root / "sub", root, "/project", "/project" });
    ToolContext moved = context.resolved();
    EXPECT_EQ(moved.workingDirectory, root / "sub");
    EXPECT_EQ(moved.shell, context.shell);
    ASSERT_TRUE(moved.sandbox);
    EXPECT_EQ(moved.sandbox->writableRoots.size(), 2u);
    EXPECT_EQ(context.sandbox->writableRoots.size(), 1u) << "the stored context is never changed";
    EXPECT_EQ(context.workingDirectory, "/project");
    std::filesystem::remove_all(root);
}

TEST(ReadTracker, AFullReadIsNeverDowngraded)
{
    ReadTracker tracker;
    tracker.record("/a/./b", ReadState::full);
    EXPECT_EQ(tracker.state("/a/b"), ReadState::full);
    tracker.record("/a/b", ReadState::partial);
    EXPECT_EQ(tracker.state("/a/b"), ReadState::full);

    tracker.record("/c", ReadState::partial);
    EXPECT_EQ(tracker.state("/c"), ReadState::partial);
    tracker.record("/c", ReadState::full);
    EXPECT_EQ(tracker.state("/c"), ReadState::full);

    EXPECT_EQ(tracker.state("/never"), std::nullopt);
    EXPECT_EQ(tracker.paths().size(), 2u);
}

TEST(ToolOutput, EqualityIgnoresBookkeeping)
{
    ToolOutput charged("failed", true);
    charged.usage.inputTokens = 5;
    charged.creditsCharged = 3;
    EXPECT_EQ(ToolOutput::error("failed"), charged);
    EXPECT_NE(ToolOutput::error("failed"), ToolOutput("failed", false));
    EXPECT_EQ(ToolOutput("x", false).usage, TokenUsage {});
}

TEST(HostPath, SplitsAndJoinsBothStyles)
{
    using HostPath::Style;
    EXPECT_EQ(HostPath::components("/a/./b/../c"), (HostPath::Components { "/", { "a", "c" } }));
    EXPECT_EQ(HostPath::components("a/../../b"), (HostPath::Components { "", { "b" } }));
    EXPECT_EQ(HostPath::normalized("/.."), "/");
    EXPECT_EQ(HostPath::components("C:/x/../y", Style::windows), (HostPath::Components { "C:/", { "y" } }));
    EXPECT_EQ(HostPath::components("//server/share/a/b", Style::windows),
        (HostPath::Components { "//server/share", { "a", "b" } }));
    EXPECT_EQ(HostPath::normalized("//server", Style::windows), "//server");
    EXPECT_TRUE(HostPath::hasPrefix("/a/b", "/a/b/"));
    EXPECT_FALSE(HostPath::hasPrefix("/a/bc", "/a/b"));
    EXPECT_TRUE(HostPath::hasPrefix("C:/Data/x", "c:/data", Style::windows));
    EXPECT_FALSE(HostPath::hasPrefix("/Users/x", "/users"));
}

} // namespace
} // namespace zephra
