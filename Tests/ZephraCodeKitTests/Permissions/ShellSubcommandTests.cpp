#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/SedScript.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

class ShellSubcommandTest : public ::testing::Test {
protected:
    TemporaryFolder root;
    std::filesystem::path project;
    std::filesystem::path home;

    void SetUp() override
    {
        project = root.folder("work/app");
        home = root.folder("home");
        root.write("work/app/src/a.txt");
        root.write("work/app/.git/config");
        root.write("work/app/private/key");
    }

    PermissionEngine engine(std::vector<PermissionRuleEntry> rules = {}) const
    {
        return PermissionEngine(std::move(rules), PermissionMode::defaultMode, project, {}, home);
    }

    static PermissionRuleEntry deny(std::string_view text)
    {
        return { PermissionBehavior::deny, *PermissionRule::parse(text) };
    }

    std::string expand(std::string text) const
    {
        for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
            text.replace(at, 3, project.string());
        return text;
    }
};

struct Case {
    std::string command;
    bool expected;
};

} // namespace

TEST_F(ShellSubcommandTest, ReadOnly)
{
    const Case cases[] = {
        { "ls", true },
        { "pwd", true },
        { "ls -la src", true },
        { "cat src/a.txt", true },
        { "cat {P}/src/a.txt", true },
        { "cat /etc/passwd", false },
        { "cat ../x", false },
        { "cat src/../../app/src/a.txt", false },
        { "cat $FOO", false },
        { "cat $HOME/x", false },
        { "cat ~/x", false },
        { "cat ~+/src/a.txt", false },
        { "cat src/.*", false },
        { "cat src/*.txt", true },
        { "head --lines=5 src/a.txt", true },
        { "grep -f /etc/shadow src", false },
        { "grep --file=/etc/shadow x", false },
        { "find . -name '*.c'", true },
        { "find . -name x -delete", false },
        { "find src -exec ls \\;", false },
        { "find . -fprint out", false },
        { "git status", true },
        { "git log --oneline -5", true },
        { "git diff --output=x", false },
        { "git diff --output x", false },
        { "git log -p --ext-diff", false },
        { "git show --textconv HEAD", false },
        { "git -C src status", true },
        { "git -C /tmp status", false },
        { "git -C", false },
        { "git -C src", false },
        { "git branch", true },
        { "git branch -a -vv", true },
        { "git branch feature", false },
        { "git remote -v", true },
        { "git remote add x y", false },
        { "git push", false },
        { "git -c core.pager=x log", false },
        { "git", false },
        { "cd src", true },
        { "cd", false },
        { "cd -", false },
        { "cd src src", false },
        { "echo hello", true },
        { "echo $HOME", false },
        { "npm test", false },
        { "", false },
    };
    auto e = engine();
    for (const auto& c : cases)
        EXPECT_EQ(e.isReadOnly(expand(c.command)), c.expected) << c.command;
    EXPECT_FALSE(e.isReadOnly("cat src/a.txt", true));
    EXPECT_FALSE(engine({ deny("Read(private/**)") }).isReadOnly("cd src"));
}

TEST_F(ShellSubcommandTest, HomeInsideTheProjectCountsAsInside)
{
    PermissionEngine e({}, PermissionMode::defaultMode, root.path(), {}, home);
    root.write("home/notes.txt");
    EXPECT_TRUE(e.isReadOnly("cat ~/notes.txt"));
    EXPECT_TRUE(e.isReadOnly("cat $HOME/notes.txt"));
    EXPECT_FALSE(e.isReadOnly("cat ${HOME}/notes.txt"));
}

TEST_F(ShellSubcommandTest, FileCommandsInsideTheProject)
{
    const Case cases[] = {
        { "mkdir -p src", true },
        { "touch src/a.txt", true },
        { "rm -rf src", true },
        { "rm", true },
        { "touch src/new.txt", false },
        { "mv src/a.txt ../x", false },
        { "cp src/a.txt /tmp/x", false },
        { "cp -t /tmp src/a.txt", false },
        { "cp --target-directory=/tmp src/a.txt", false },
        { "touch .git/config", false },
        { "rm src/*.txt", false }, // a glob names no existing path
        { "rm src/.*", false },
        { "ls src", false },
        { "sed -i 's/x/y/' src/a.txt", true },
        { "sed 's/x/y/' src/a.txt", true },
        { "sed -n '1,3p' src/a.txt", true },
        { "sed -i '1i header' src/a.txt", true },
        { "sed -i '1e date' src/a.txt", false },
        { "sed -i 's/x/y/w out' src/a.txt", false },
        { "sed --file=s src/a.txt", false },
        { "sed -i \"s/$X/y/\" src/a.txt", false },
    };
    auto e = engine();
    for (const auto& c : cases)
        EXPECT_EQ(e.isFileCommandInsideProject(c.command), c.expected) << c.command;
    EXPECT_FALSE(e.isFileCommandInsideProject("rm -rf", true));
}

TEST_F(ShellSubcommandTest, CriticalRemovals)
{
    const Case cases[] = {
        { "rm -rf /", true },
        { "rm -rf '/'", true },
        { "rm -rf /*", true },
        { "rm -rf ~", true },
        { "rm -rf ~/", true },
        { "rm -rf $HOME", true },
        { "rm -rf .", true },
        { "rm -rf ..", true },
        { "rm -rf *", true },
        { "rm -rf ./*", true },
        { "rm -rf .[!.]*", true },
        { "rm -rf {P}", true },
        { "rm -rf {P}/..", true },
        { "rmdir ../../work", true },
        { "rm -rf $X", true },
        { "rm -rf \"$1\"", true },
        { "rm -rf ~+", true },
        { "rm -rf ~-/x", true },
        { "rm -rf src", false },
        { "rm -rf src/*", false },
        { "rm -f ~/Downloads/x", false },
        { "rm -rf", false },
        { "rm", false },
        { "ls /", false },
    };
    auto e = engine();
    for (const auto& c : cases)
        EXPECT_EQ(e.isCriticalRemoval(expand(c.command)), c.expected) << c.command;
    EXPECT_TRUE(e.isCriticalRemoval("rm -rf", true));
    EXPECT_FALSE(e.isCriticalRemoval("touch x", true));
}

TEST_F(ShellSubcommandTest, ReadsOfDeniedFiles)
{
    auto e = engine({ deny("Read(secret.env)"), deny("Grep(//etc/shadow)") });
    root.write("work/app/secret.env");
    auto denied = [&](std::string_view command) { return e.readDenyCovering(command).has_value(); };
    EXPECT_TRUE(denied("cat -n secret.env"));
    EXPECT_TRUE(denied("head /etc/shadow"));
    EXPECT_TRUE(denied("git show HEAD~3:secret.env"));
    EXPECT_TRUE(denied("git log -p -- config/secret.env"));
    EXPECT_TRUE(denied("sort < secret.env"));
    EXPECT_TRUE(denied("python3 script.py 0<secret.env"));
    EXPECT_FALSE(denied("sort <<< secret.env"));
    EXPECT_FALSE(denied("ls secret.env"));
    EXPECT_FALSE(denied("cat other.txt"));
    EXPECT_EQ(e.readDenyCovering("diff secret.env /etc/shadow"), PermissionRule::parse("Read(secret.env)"));
}

TEST_F(ShellSubcommandTest, RecursiveSearchesNearDeniedFiles)
{
    auto e = engine({ deny("Read(private/**)") });
    auto reaches = [&](std::string_view command) { return e.recursiveReadReachingDenied(command).has_value(); };
    EXPECT_TRUE(reaches("grep -r token ."));
    EXPECT_TRUE(reaches("grep -Rn token"));
    EXPECT_TRUE(reaches("grep --recursive token ."));
    EXPECT_FALSE(reaches("grep token ."));
    EXPECT_TRUE(reaches("rg token"));
    EXPECT_TRUE(reaches("rg token private"));
    EXPECT_FALSE(reaches("rg token src"));
    EXPECT_FALSE(reaches("grep -r -e token src"));
    EXPECT_TRUE(reaches("grep -r -e private ."));
    EXPECT_FALSE(reaches("diff -R a b"));
    EXPECT_FALSE(reaches("diff -r"));
    EXPECT_TRUE(reaches("diff -r src private"));
    EXPECT_FALSE(reaches("cat -r ."));
}

TEST(SedScript, SafeScripts)
{
    const Case cases[] = {
        { "s/a/b/", true },
        { "s|a/b|c|g", true },
        { "s/a\\/b/c/2", true },
        { "/^#/d", true },
        { "1,5d; 10p", true },
        { "$d", true },
        { "y/abc/xyz/", true },
        { "2i\\\nline", true },
        { "", true },
        { "e", false },
        { "1e ls", false },
        { "s/a/b/e", false },
        { "s/a/b/w out", false },
        { "w out", false },
        { "r /etc/passwd", false },
        { "R x", false },
        { "s/a/b", false },
        { "\\%x%d", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SedScript::isSafe(c.command), c.expected) << c.command;
}
