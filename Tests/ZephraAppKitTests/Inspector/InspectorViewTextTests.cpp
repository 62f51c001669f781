/*
 * Checks the inspector's view strings with fixed inputs: the branch line and its spoken label
 * built from an optional worktree and branch, connector status and problem lines, home-relative
 * paths, pull request labels and the last-folder hint. Each test builds its own InspectorViewText
 * and compares its results with literal expected strings.
 */
#include "ZephraAppKit/Inspector/InspectorViewText.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(InspectorViewText, BranchLineAndWhatIsSpoken)
{
    InspectorViewText text;
    struct Case {
        QVariant worktree;
        QVariant branch;
        QVariant shown;
        QString spoken;
    };
    // Worktree and branch are joined with " · " when both are present and shown alone otherwise;
    // with neither, the shown value is an invalid QVariant and the spoken label is empty.
    const Case cases[] = {
        { "wt", "main", QString("wt · main"), "Worktree wt, branch main" },
        { "wt", QVariant(), QString("wt"), "Worktree wt" },
        { QVariant(), "main", QString("main"), "Branch main" },
        { QVariant(), QVariant(), QVariant(), "" },
    };
    for (const auto& test : cases) {
        EXPECT_EQ(text.branchText(test.worktree, test.branch), test.shown);
        EXPECT_EQ(text.branchAccessibilityLabel(test.worktree, test.branch), test.spoken);
    }
}

TEST(InspectorViewText, ConnectorLines)
{
    InspectorViewText text;
    // A connected connector has no problem line (invalid QVariant); a failed one shows its own
    // message when non-empty and a fixed text otherwise.
    EXPECT_FALSE(text.connectorProblem("connected", "").isValid());
    EXPECT_EQ(text.connectorProblem("failed", "").toString(), "Falhou ao conectar");
    EXPECT_EQ(text.connectorProblem("failed", "boom").toString(), "boom");
    EXPECT_EQ(text.connectorProblem("needsLogin", "").toString(), "Precisa entrar na conta do serviço");
    // The tool count takes the singular only at 1; 0 uses the plural.
    EXPECT_EQ(text.connectorStatus("connected", 1, ""), "conectado, 1 ferramenta");
    EXPECT_EQ(text.connectorStatus("connected", 0, ""), "conectado, 0 ferramentas");
    EXPECT_EQ(text.connectorStatus("failed", 0, ""), "falhou ao conectar");
    EXPECT_EQ(text.connectorStatus("failed", 0, "boom"), "falhou, boom");
    EXPECT_EQ(text.connectorStatus("needsLogin", 0, ""), "precisa de login");
}

TEST(InspectorViewText, PathsPullRequestsAndFolders)
{
    InspectorViewText text;
    // The home folder becomes ~ only when the path is home itself or lies beneath it at a folder
    // boundary; a path that merely shares the home's leading characters stays whole.
    EXPECT_EQ(text.displayPath("/home/ana", "/home/ana"), "~");
    EXPECT_EQ(text.displayPath("/home/ana/code/app", "/home/ana"), "~/code/app");
    EXPECT_EQ(text.displayPath("/home/anabel", "/home/ana"), "/home/anabel");
    // The %1 in the title comes back literally, so the title is not used as a format argument; a
    // draft adds a suffix after a comma.
    EXPECT_EQ(text.pullRequestLabel(12, "Fix %1", true), "Pull request 12: Fix %1, rascunho");
    EXPECT_EQ(text.pullRequestLabel(3, "Add", false), "Pull request 3: Add");
    // A multi-part path gives its last folder after an ellipsis; a single name gives an empty
    // string.
    EXPECT_EQ(text.lastFolder("a/b/c"), "…/c");
    EXPECT_EQ(text.lastFolder("docs"), "");
}

} // namespace
} // namespace zephra
