/*
 * Checks PathPolicy, which turns typed path text into absolute paths and answers whether a path
 * lies in the project, is protected, or matches a rule glob. Most cases use a working folder and
 * home folder that need not exist, so the answers come from the text alone. The link cases build
 * real folders with TemporaryFolder so that the policy can follow symbolic links.
 */
#include "ZephraCodeKit/Permissions/PathPolicy.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

// Builds the policy most cases share: working folder /p/q, home /h, and any extra folders that
// should also count as inside the project.
PathPolicy policy(std::vector<std::filesystem::path> additional = {})
{
    return PathPolicy("/p/q", "/h", std::move(additional));
}

} // namespace

TEST(PathPolicy, Resolves)
{
    auto paths = policy();
    struct Case {
        std::string_view text;
        std::string resolved;
    };
    // Each case traces one rule of resolve. Blanks around a lone tilde are dropped, and empty or
    // blank text gives the working folder. Only a whole $HOME word expands, while ${HOME} and
    // $HOMER stay literal. Dot-dot never climbs past the root, so a/../../b from /p/q ends at
    // /p/b.
    const Case cases[] = {
        { " ~ ", "/h" },
        { "", "/p/q" },
        { "\t", "/p/q" },
        { "~/notes/./a", "/h/notes/a" },
        { "$HOME", "/h" },
        { "$HOME/x", "/h/x" },
        { "${HOME}/x", "/p/q/${HOME}/x" },
        { "$HOMER", "/p/q/$HOMER" },
        { "a/../../b", "/p/b" },
        { "/../..", "/" },
        { "/etc//hosts/", "/etc/hosts" },
        { "~no-such-user-here/x", "/p/q/~no-such-user-here/x" },
        { "~root/x", "/root/x" },
        { "a\nb", "/p/q/a\nb" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths.resolve(c.text), c.resolved) << "'" << c.text << "'";
}

TEST(PathPolicy, InsideProjectComparesWholeComponents)
{
    // Extra folders are normalized before use: /data/ loses its slash and /x/./y/.. becomes /x,
    // which is why /x/z counts as inside.
    auto paths = policy({ "/data/", "/x/./y/.." });
    EXPECT_TRUE(paths.isInsideProject("/p/q"));
    EXPECT_TRUE(paths.isInsideProject("/p/q/a"));
    // /p/qr shares the text prefix /p/q but not a whole component, so it stays outside.
    EXPECT_FALSE(paths.isInsideProject("/p/qr"));
    EXPECT_FALSE(paths.isInsideProject("/p"));
    EXPECT_TRUE(paths.isInsideProject("/data"));
    EXPECT_TRUE(paths.isInsideProject("/data/x"));
    EXPECT_FALSE(paths.isInsideProject("/database"));
    EXPECT_TRUE(paths.isInsideProject("/x/z"));
    EXPECT_TRUE(policy({ "/" }).isInsideProject("/anything"));
}

TEST(PathPolicy, ProtectedFoldersAndFiles)
{
    auto paths = policy();
    // Protected names match whole components, case-sensitively: a .git folder and anything under
    // it, .mcp.json only as the last name, and the .zephra permissions file wherever it lies.
    for (auto path : { "/p/.git", "/p/.git/config", "/p/sub/.vscode/settings.json", "/h/.zshrc", "/p/.mcp.json",
             "/elsewhere/.zephra/permissions.json" })
        EXPECT_TRUE(paths.isProtected(path)) << path;
    for (auto path : { "/p/.gitignore", "/p/.zshrc.bak", "/p/.mcp.json/x", "/p/.GIT", "/", "" })
        EXPECT_FALSE(paths.isProtected(path)) << path;
}

TEST(PathPolicy, RuleBases)
{
    PathPolicy paths("/p", "/h");
    struct Case {
        std::string_view pattern;
        std::string base;
    };
    // A leading slash is relative to the project, a double slash is absolute and ~/ means the home
    // folder. The base stops before the first component holding a wildcard, bracket or brace, and
    // a bare name like *.pem leaves the project itself.
    const Case cases[] = {
        { "src/**/*.env", "/p/src" },
        { "/build", "/p/build" },
        { "//etc/hosts", "/etc/hosts" },
        { "~/.ssh/*", "/h/.ssh" },
        { "*.pem", "/p" },
        { "./secrets", "/p" },
        { "./a/b", "/p/a/b" },
        { "src/[ab]/x", "/p/src" },
        { "src/{a,b}/x", "/p/src" },
        { "//*", "/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths.ruleBase(c.pattern), c.base) << c.pattern;
}

TEST(PathPolicy, GlobMatching)
{
    PathPolicy paths("/p", "/h");
    struct Case {
        std::string_view pattern;
        std::string_view path;
        bool anyDepth;
        bool matches;
    };
    // anyDepth lets a slash-free pattern match a name at any depth under its base. A match on a
    // folder also covers everything below it, as x.env/inner shows. ? and a single * never cross a
    // slash, and brackets and braces are taken literally.
    const Case cases[] = {
        { "*.env", "/p/.env", true, true },
        { "*.env", "/p/a/b/x.env", true, true },
        { "*.env", "/p/x.env/inner", true, true },
        { "*.env", "/q/x.env", true, false },
        { "*.env", "/p/x.env", false, true },
        { "*.env", "/p/a/x.env", false, false },
        { "./x.env", "/p/a/x.env", true, true },
        { "src/**", "/p/src/a/b", true, true },
        { "src/**", "/p/src", true, false },
        { "src/**/test", "/p/src/test", true, true },
        { "src/**/test", "/p/src/a/b/test", true, true },
        { "//tmp/*.log", "/tmp/a.log", true, true },
        { "//tmp/*.log", "/tmp/a.log/x", true, true },
        { "//tmp/*.log", "/tmp/sub/a.log", true, false },
        { "~/.ssh/*", "/h/.ssh/id_rsa", true, true },
        { "/build", "/p/build/out", true, true },
        { "/build", "/build", true, false },
        { "a?c", "/p/abc", true, true },
        { "a?c", "/p/a/c", true, false },
        { "[ab]", "/p/a", true, false },
        { "[ab]", "/p/[ab]", true, true },
        { "{a,b}", "/p/{a,b}", true, true },
        { "a.c", "/p/abc", true, false },
        { "**/x.env", "/p/x.env", true, true },
        { "**/x.env", "/p/a/x.env", false, true },
        { "a**b", "/p/ab", true, true },
        { "a**b", "/p/a/c/b", true, true },
        { "src/*/*.c", "/p/src/x/y.c", true, true },
        { "src/*/*.c", "/p/src/y.c", true, false },
        // Line breaks in names do not stop "**" or a bare name at any depth.
        { "secret/**", "/p/secret/a\nb", true, true },
        { "*.env", "/p/we\nird/x.env", true, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths.globMatches(c.pattern, c.path, c.anyDepth), c.matches)
            << c.pattern << " vs " << c.path << " anyDepth " << c.anyDepth;
}

TEST(PathPolicy, GlobRegexTranslation)
{
    // Double star followed by a slash becomes an optional run of folders, a lone star or question
    // mark stays within one component, and a dot is escaped.
    EXPECT_EQ(PathPolicy::globRegex(""), "");
    EXPECT_EQ(PathPolicy::globRegex("**/a"), "(?:.*/)?a");
    EXPECT_EQ(PathPolicy::globRegex("a**"), "a.*");
    EXPECT_EQ(PathPolicy::globRegex("*.?"), "[^/]*\\.[^/]");
}

TEST(PathPolicy, ReallyInsideFollowsLinks)
{
    TemporaryFolder project, elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), project.path() / "link");
    std::filesystem::create_symlink(elsewhere.path() / "not-yet", project.path() / "dangling");
    PathPolicy paths(project.path(), "/h");
    auto inside = project.string();

    // isInsideProject compares text only, so the link path looks inside; isReallyInsideProject
    // follows the link and finds it outside.
    EXPECT_TRUE(paths.isInsideProject(inside + "/link/file"));
    EXPECT_FALSE(paths.isReallyInsideProject(inside + "/link/file"));
    EXPECT_TRUE(paths.isReallyInsideProject(inside + "/new/file.txt"));
    // A link whose target does not exist yet still leads outside: writing
    // through it would create the file there.
    EXPECT_FALSE(paths.isReallyInsideProject(inside + "/dangling"));
    EXPECT_EQ(PathPolicy::canonical(inside + "/dangling"), elsewhere.string() + "/not-yet");
}

TEST(PathPolicy, ProjectReachedThroughALinkStillContainsItsFiles)
{
    TemporaryFolder root;
    auto real = root.folder("real");
    std::filesystem::create_directory_symlink(real, root.path() / "alias");
    // The project root is itself given through the alias link, and a file under it must still
    // count as inside even though that file does not exist.
    PathPolicy paths(root.path() / "alias", "/h");
    EXPECT_TRUE(paths.isReallyInsideProject(root.string() + "/alias/src/a.c"));
}

TEST(PathPolicy, AnotherWorkingFolderMovesEveryAnswer)
{
    // The new working folder replaces /repo for resolution, containment and glob bases alike.
    auto paths = PathPolicy("/repo", "/h").withWorkingDirectory("/worktrees/feature");
    EXPECT_EQ(paths.resolve("src/a.c"), "/worktrees/feature/src/a.c");
    EXPECT_TRUE(paths.isInsideProject("/worktrees/feature/x"));
    EXPECT_FALSE(paths.isInsideProject("/repo/x"));
    EXPECT_TRUE(paths.globMatches("*.env", "/worktrees/feature/a/.env", true));
}
