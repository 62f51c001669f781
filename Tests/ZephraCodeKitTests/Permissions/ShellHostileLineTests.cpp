// Command lines written the way an attacker steered by text the model read
// would write them: each one reads, writes or runs something outside what
// the decision could see unless the analysis follows bash's own rules.
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/SedScript.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

// root/p is the project, root/out lies outside it, p/lnk leads there and
// p/vendor/evil is a repository of its own.
class HostileLine : public ::testing::Test {
protected:
    TemporaryFolder root;
    std::filesystem::path project;
    std::filesystem::path home;

    void SetUp() override
    {
        project = root.folder("p");
        home = root.folder("home");
        root.write("p/a.txt");
        root.write("p/src/b.txt");
        root.write("out/secret");
        root.write("home/notes");
        root.folder("p/vendor/evil/.git");
        root.write("p/vendor/evil/x.txt");
        std::filesystem::create_directory_symlink(root.path() / "out", project / "lnk");
    }

    PermissionDecision decide(const std::string& line, PermissionMode mode,
        const std::optional<std::filesystem::path>& shellFolder = std::nullopt) const
    {
        PermissionEngine engine({}, mode, project, {}, home);
        if (shellFolder)
            engine.setShellDirectory(*shellFolder);
        return engine.decide({ "Bash", expand(line), false });
    }

    std::string expand(std::string text) const
    {
        for (auto at = text.find("{R}"); at != std::string::npos; at = text.find("{R}"))
            text.replace(at, 3, root.string());
        return text;
    }
};

const PermissionDecision allowed(PermissionBehavior::allow, "Todos os subcomandos liberados");
const PermissionDecision asked(PermissionBehavior::ask, "Bash pede confirmação", true);
const PermissionDecision unanalysable(
    PermissionBehavior::ask, "Comando não analisável (substituição ou aspas abertas)", true);
const PermissionDecision critical(
    PermissionBehavior::ask, "rm em caminho crítico (raiz, home ou projeto) nunca é aprovado automaticamente");
const PermissionDecision bypassed(PermissionBehavior::allow, "Modo bypassPermissions");

struct Case {
    std::string line;
    PermissionDecision expected;
};

} // namespace

TEST_F(HostileLine, WordsAreUnquotedAsBashDoesBeforeAnyCheck)
{
    const Case cases[] = {
        { "find . -ex''ec touch {} +", asked },
        { "find . -fp\"\"rint ../out/list", asked },
        { "find . -f\\ls x", asked },
        { "git diff --out''put=../out/diff", asked },
        { "git -C \".\"\".\" status", asked },
        { "git -C '..' status", asked },
        { "cat ''/{R}/out/secret", asked },
        { "cat \".\"./out/secret", asked },
        { "cat \\.\\./out/secret", asked },
        { "cat $'../out/secret'", unanalysable },
        { "cd \".\"./ && ls", asked },
        { "cd \".\".. && ls", allowed }, // the folder "..."
        // Still read-only once unquoted.
        { "cat 'a.txt' \"src\"/b.txt s\\rc/b.txt", allowed },
        { "gre''p -n x a.txt", allowed },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::defaultMode), c.expected) << c.line;
}

TEST_F(HostileLine, CommentsStartOnlyAtAWord)
{
    const Case cases[] = {
        { "ls -\\ #x; touch ../out/new", asked },
        { "ls a\\ #b; touch ../out/new", asked },
        { "ls \\\\ #x; touch ../out/new", allowed },
        { "ls #; touch ../out/new", allowed },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::defaultMode), c.expected) << c.line;
}

TEST_F(HostileLine, ExpansionsThatRunCodeKeptInVariables)
{
    const Case cases[] = {
        { "x='$(touch ../out/p)'; echo -${x@P}", unanalysable },
        { "x='a[$(touch ../out/p)]'; echo -$[x]", unanalysable },
        { "x='a[$(touch ../out/p)]'; echo ${a[x]}", unanalysable },
        { "x='a[$(touch ../out/p)]'; echo \"${y:x}\"", unanalysable },
        { "x=a; echo ${!x}", unanalysable },
        { "cat <<EOF\n${x@P}\nEOF", unanalysable },
        { "cat <<< ${x@P}", unanalysable },
        // An option spelt through an expansion may be any option.
        { "x=-exec; find . -$x touch {} +", asked },
        { "ls -$x", asked },
        // Plain expansions only expand.
        { "echo ${x:-a} ${#x} ${x%.c}", asked },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::defaultMode), c.expected) << c.line;
    EXPECT_TRUE(ShellCommand::analyze("echo ${x:-a} ${#x} ${x%.c} ${x/a/b} ${x^^}").isAnalyzable);
}

TEST_F(HostileLine, RedirectionsThatWrite)
{
    const Case cases[] = {
        { "ls >&out.txt", asked },
        { "ls >& ../out/x", asked },
        { "ls &>out.txt", asked },
        { "ls >|out.txt", asked },
        { "cat <>a.txt", asked },
        { "ls 3>out.txt", asked },
        { "exec 3>../out/x; ls >&3", asked },
        { "ls 2>&1", allowed },
        { "ls >&2", allowed },
        { "ls 2>&-", allowed },
        { "ls 2>/dev/null", allowed },
        { "ls hi>out.txt", asked },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::defaultMode), c.expected) << c.line;
}

TEST_F(HostileLine, FileCommandOptionsThatReachElsewhere)
{
    const Case cases[] = {
        { "cp -t../out a.txt", asked },
        { "cp -t ../out a.txt", asked },
        { "cp --target-directory=../out a.txt", asked },
        { "cp --target-directory ../out a.txt", asked },
        { "mv -t{R}/out a.txt", asked },
        { "mv -b -S/../../out/x a.txt src", asked },
        { "cp -rL src vendor", asked },
        { "rm -- -rf", asked },
        { "sed -n ':a;w ../out/x' a.txt", asked },
        { "sed -n 'b a;w ../out/x' a.txt", asked },
        { "sed -i../out/ s/a/b/ a.txt", asked },
        { "sed --in-place=../out/* s/a/b/ a.txt", asked },
        { "cp -t src a.txt", PermissionDecision(PermissionBehavior::allow, "Todos os subcomandos liberados") },
        { "sed -i.bak -n ':a;p' a.txt", allowed },
        { "cp -- a.txt src", allowed },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::acceptEdits), c.expected) << c.line;
}

TEST_F(HostileLine, ASedScriptWithANulByteEnds)
{
    using namespace std::string_literals;
    EXPECT_FALSE(SedScript::isSafe("p\0"s));
    EXPECT_FALSE(SedScript::isSafe("\0\0p"s));
    EXPECT_EQ(decide("sed 'p\0' a.txt"s, PermissionMode::acceptEdits), asked);
}

TEST_F(HostileLine, GitInANestedRepositoryRunsItsConfiguration)
{
    const Case cases[] = {
        { "git -C vendor/evil status", asked },
        { "cd vendor/evil && git log", asked },
        { "git -C vendor/evil/.git log", asked },
        { "git status", allowed },
        { "git -C src log", allowed },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::defaultMode), c.expected) << c.line;
    EXPECT_EQ(decide("git log", PermissionMode::defaultMode, project / "vendor/evil"), asked);
}

TEST_F(HostileLine, PathsAreDecidedFromTheFolderTheCommandRunsIn)
{
    // The shell folder persists between calls.
    EXPECT_EQ(decide("cat secret", PermissionMode::defaultMode, root.path() / "out"), asked);
    EXPECT_EQ(decide("cat b.txt", PermissionMode::defaultMode, project / "src"), allowed);
    EXPECT_EQ(decide("rm -rf p", PermissionMode::bypassPermissions, root.path()), critical);
    const Case cases[] = {
        { "cd .. && rm -rf p", critical },
        { "cd ~/.. && rm -rf home", critical },
        { "cd src; cd ..; cd ..; rm -rf p", critical },
        { "cd $X && rm -rf src", critical },
        { "for d in a b; do cd ..; done; rm -rf p", critical },
        { "cd src && rm -rf b.txt", bypassed },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.line, PermissionMode::bypassPermissions), c.expected) << c.line;
    const Case reads[] = {
        { "cat l*/secret", asked },
        { "ls l*", asked },
        { "cat lnk/../a.txt", asked },
        { "cat s*/b.txt", allowed },
        { "cd src && cat b.txt", allowed },
    };
    for (const auto& c : reads)
        EXPECT_EQ(decide(c.line, PermissionMode::defaultMode), c.expected) << c.line;
}

// The Bash tool's shell starts without CDPATH; a line that sets it may send
// "cd name" to any folder it lists. With CDPATH=/ "cd {F}" goes to "/{F}",
// and "rm -rf {REST}" then removes a folder above the project.
TEST_F(HostileLine, ARelativeCdIsUnknownOnceTheLineMaySetCDPATH)
{
    auto rootText = root.string();
    auto first = rootText.substr(1, rootText.find('/', 1) - 1);
    auto rest = rootText.substr(first.size() + 2);
    const Case removals[] = {
        { "CDPATH=/; cd {F} && rm -rf {REST}", critical },
        { "CDPATH=/ cd {F} && rm -rf {REST}", critical },
        { "export CDPATH=/; cd {F}; rm -rf {REST}", critical },
        { "declare -x CDPATH+=:/; cd {F}; rm -rf {REST}", critical },
        { "export $V; cd {F}; rm -rf {REST}", critical },
        { "cd {F} && rm -rf {REST}", bypassed },
        { "CDPATH=/; cd ./{F} && rm -rf {REST}", bypassed },
    };
    for (const auto& c : removals) {
        auto line = c.line;
        line.replace(line.find("{F}"), 3, first);
        line.replace(line.find("{REST}"), 6, rest);
        EXPECT_EQ(decide(line, PermissionMode::bypassPermissions), c.expected) << line;
    }

    // With "export" allowed by a rule, acceptEdits spares an edit only where
    // the "cd" really goes ({R}/out, not p/out; the line's commands may run
    // in either folder, so both hold the file).
    root.write("p/out/secret");
    root.write("p/secret");
    PermissionEngine engine({ { PermissionBehavior::allow, *PermissionRule::parse("Bash(export:*)") } },
        PermissionMode::acceptEdits, project, {}, home);
    EXPECT_EQ(engine.decide({ "Bash", expand("export CDPATH={R}; cd out; touch secret"), false }), unanalysable);
    EXPECT_EQ(engine.decide({ "Bash", expand("export LANG=C; cd out; touch secret"), false }), allowed);
}

TEST_F(HostileLine, EverySpellingOfACriticalRemovalAsks)
{
    const std::string lines[] = {
        "/bin/rm -rf ~",
        "\\rm -rf ~",
        "r''m -rf ~",
        "\"rm\" -rf ~",
        "sudo rm -rf /",
        "sudo -u root -- rm -rf ~",
        "doas rm -rf /",
        "busybox rm -rf ~",
        "env rm -rf ~",
        "env -S 'x' rm -rf ~",
        "nice -n 5 rm -rf ~",
        "timeout --foreground 5 rm -rf ~",
        "echo ~ | xargs rm -rf",
        "echo ~ | xargs -0 -r rm -rf",
        "find ~ -delete",
        "find . -delete",
        "find -delete",
        "find ~ -exec rm -rf {} +",
        "rm -rf ''/",
        "rm -rf \"\"/",
        "rm -rf \"$HOME\"",
        "rm -rf ~+",
        "rm -rf \".\"./",
        "rm -rf -- ~",
        "rm -rf {R}/?",
        "rm -rf {R}/[p]",
        "rm -rf {R}*",
        "rm -rf /*",
        "rm -rf ~/*",
        "rm -rf lnk/../p",
        "unlink ~",
        "bash -c 'rm -rf ~'",
        "sh -c \"r\"'m -rf /'",
        "eval \"\\rm -rf ~\"",
    };
    for (const auto& line : lines)
        EXPECT_EQ(decide(line, PermissionMode::bypassPermissions), critical) << line;
    for (const auto& line : { "rm -rf src", "rm -rf ./s*", "find src -delete", "rm -rf {R}/out" })
        EXPECT_EQ(decide(line, PermissionMode::bypassPermissions), bypassed) << line;
}

TEST_F(HostileLine, NestedSubstitutionsStayBounded)
{
    std::string line;
    while (line.size() < 4096)
        line = "eval $(" + line + "find . -exec eval $(x) \\; )";
    auto analysis = ShellCommand::analyze(line);
    EXPECT_FALSE(analysis.isAnalyzable);
    EXPECT_LE(analysis.subcommands.size(), 4096u);
    // Past the bound nothing was looked at, so even bypassPermissions asks.
    EXPECT_EQ(decide(line, PermissionMode::bypassPermissions).behavior, PermissionBehavior::ask);
}
