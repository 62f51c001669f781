// Runs command lines through real bash and checks that the analysis lists
// every command bash executed. Programs that could do harm are replaced by
// stand-ins that only record their name; wrappers (env, nice, xargs, find…)
// are the real ones, so what they start is recorded too.
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"
#include "ZephraModelKit/Support/ShellQuoting.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

const char* const standIns[] = { "rm", "rmdir", "touch", "mkdir", "mv", "cp", "cat", "ls", "git", "make", "npm",
    "curl", "id", "whoami", "date", "chmod", "tee", "wc", "head", "sort", "sed", "grep", "echo", "pwd", "true" };

// Programs that only start another command; it is recorded on its own.
const std::set<std::string> transparent { "nohup", "env", "nice", "timeout", "stdbuf", "xargs", "exec", "command",
    "builtin", "time", "trap", "set" };

bool haveProgram(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string baseName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isAssignment(const std::string& word)
{
    auto equals = word.find('=');
    if (equals == std::string::npos || equals == 0 || std::isdigit(static_cast<unsigned char>(word[0])))
        return false;
    for (std::size_t i = 0; i < equals; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(word[i])) && word[i] != '_')
            return false;
    }
    return true;
}

// The command name of one simple command, after its assignments.
std::string commandName(const std::string& simpleCommand)
{
    for (const auto& word : ShellCommand::words(simpleCommand)) {
        if (!isAssignment(word))
            return baseName(word);
    }
    return {};
}

class BashTrace {
public:
    BashTrace()
    {
        m_bin = m_root.folder("bin");
        for (auto name : standIns) {
            auto path = m_bin / name;
            std::ofstream(path) << "#!/bin/sh\nprintf 'exec %s\\0' \"${0##*/}\" >> \"$ZEPHRA_TRACE\"\n";
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        m_root.folder("home");
    }

    // The names of the programs and builtins bash ran for `line`.
    std::set<std::string> run(const std::string& line)
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root.path() / "work", ignored);
        auto work = m_root.folder("work");
        m_root.write("work/a.o");
        m_root.folder("work/sub");
        auto trace = m_root.path() / "trace";
        std::filesystem::remove(trace, ignored);
        auto script = m_root.write("script.sh",
            "set -T\ntrap 'printf \"debug %s\\0\" \"$BASH_COMMAND\" >> \"$ZEPHRA_TRACE\"' DEBUG\n" + line + "\n");

        std::string command = "cd " + shellquote::word(work.string()) + " && timeout 20 env -i PATH=" + shellquote::word(m_bin.string())
            + ":/usr/bin:/bin HOME=" + shellquote::word((m_root.path() / "home").string())
            + " ZEPHRA_TRACE=" + shellquote::word(trace.string()) + " bash --norc --noprofile " + shellquote::word(script.string())
            + " </dev/null >/dev/null 2>&1";
        (void)std::system(command.c_str());

        std::set<std::string> names;
        std::ifstream stream(trace, std::ios::binary);
        std::string record;
        while (std::getline(stream, record, '\0')) {
            if (record.starts_with("exec "))
                names.insert(record.substr(5));
            else if (record.starts_with("debug "))
                names.insert(commandName(record.substr(6)));
        }
        names.erase("");
        return names;
    }

private:
    TemporaryFolder m_root;
    std::filesystem::path m_bin;
};

// The command names of the analysis's subcommands; an assignment the
// analysis keeps in front ("GIT_DIR=x git log") is not the command.
std::set<std::string> analysedNames(const std::string& line)
{
    std::set<std::string> names;
    for (const auto& subcommand : ShellCommand::analyze(line).subcommands) {
        auto name = commandName(subcommand);
        if (!name.empty())
            names.insert(name);
    }
    return names;
}

} // namespace

TEST(ShellDifferential, TheAnalysisListsEveryCommandBashRuns)
{
    if (!haveProgram("bash") || !haveProgram("timeout"))
        GTEST_SKIP() << "bash and timeout are needed";
    const std::string lines[] = {
        // Cases of the analysis itself.
        "ls && rm -rf build; echo done",
        "echo $(whoami)",
        "echo \"$(whoami)\"",
        "diff <(ls) <(id)",
        "echo `id`",
        "make 2>&1 | tee log.txt",
        "FOO=1 nohup nice -n 5 timeout -s KILL 10s make test",
        "timeout 5 ls",
        "stdbuf -oL grep x a.o",
        "# note\nls",
        "echo a#b",
        "command -v git",
        // Line breaks and marks that once hid a command.
        "ls # x\r\nrm -rf src",
        "echo 'x'\u0301; rm -rf src; echo 'y'",
        "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0='touch m' git status",
        "GIT_EXTERNAL_DIFF=./x git diff",
        "pwd | xargs rm -rf",
        // Quoting.
        "echo 'a;b' \"c;d\" e\\;f; rm x",
        "echo \"$(echo ')')\"; rm y",
        "echo $'a\\'; rm -rf z'",
        "echo $'\\''; rm w\necho end",
        "echo \"a\\\"; rm v\"",
        "x='\"'; rm u",
        "echo \\'; rm t; echo \\'",
        // Here-documents.
        "cat <<EOF\nit's\nEOF\nrm -rf src",
        "cat <<'EOF'\n$(rm no)\nEOF\nrm yes",
        "cat <<EOF\n$(rm inner)\nEOF",
        "cat <<-EOF\n\t$(touch t)\n\tEOF\nls",
        "cat <<A <<B\na\nA\n$(rm b)\nB\nls",
        "cat <<EOF; rm after\nbody\nEOF",
        // Subshells, groups and compound commands.
        "(cd sub; rm -rf x)",
        "{ rm a; rm b; }",
        "f() { rm -rf x; }; f",
        "function g { touch x; }; g",
        "if true; then rm x; else touch y; fi",
        "for f in a b; do rm \"$f\"; done",
        "while false; do rm x; done; touch y",
        "case a in a) rm x;; esac",
        "! rm x",
        "true && rm x || touch y",
        "rm x & wait",
        "rm x |& cat",
        // Command substitution.
        "echo $(rm x)",
        "x=$(touch y)",
        "echo ${x:-$(rm z)}",
        "echo $((1 + $(date +%s)))",
        "echo $(echo $(id))",
        // Wrappers.
        "env rm x",
        "env -i FOO=1 rm x",
        "env -u HOME rm x",
        "env -C sub rm x",
        "nice rm x",
        "nice -n 5 rm x",
        "timeout 5 rm x",
        "timeout -k 1 5 rm x",
        "nohup rm x",
        "stdbuf -oL rm x",
        "command rm x",
        "command -p rm x",
        "exec rm x",
        "time rm x",
        "ls | xargs -I{} rm {}",
        "ls | xargs -0 -n 1 rm",
        "find . -name '*.o' -exec rm {} +",
        "find . -name '*.o' -execdir touch {} \\;",
        "eval 'rm x'",
        "bash -c 'rm x; touch y'",
        "sh -ec 'rm x'",
        "trap 'rm x' EXIT; ls",
    };
    BashTrace bash;
    // The trace itself must see programs started through a wrapper and
    // builtins run in a subshell, or every comparison below proves nothing.
    EXPECT_EQ(bash.run("nohup rm x; (cd sub)"), (std::set<std::string> { "nohup", "rm", "cd" }));
    for (const auto& line : lines) {
        auto ran = bash.run(line);
        auto seen = analysedNames(line);
        for (const auto& name : ran) {
            if (transparent.contains(name))
                continue;
            EXPECT_TRUE(seen.contains(name)) << "bash ran '" << name << "' for: " << line;
        }
    }
}

namespace {

// A git repository with one committed file changed in the work tree, in a
// home folder of its own so no other configuration takes part.
class RealGit : public ::testing::Test {
protected:
    TemporaryFolder root;
    std::filesystem::path repo;

    void SetUp() override
    {
        if (!haveProgram("git"))
            GTEST_SKIP() << "git is needed";
        repo = root.folder("repo");
        root.folder("home");
        root.write("repo/f.txt", "a\n");
        ASSERT_EQ(git("init -q && git add f.txt && git -c user.email=a@b -c user.name=n commit -qm f"), 0);
        root.write("repo/f.txt", "b\n");
    }

    int git(const std::string& arguments, const std::string& assignments = "", bool terminal = false)
    {
        std::string command = "git " + arguments;
        if (terminal)
            command = "script -qec " + shellquote::word(assignments + " " + command) + " /dev/null";
        else
            command = assignments + " " + command;
        auto line = "cd " + shellquote::word(repo.string()) + " && HOME=" + shellquote::word((root.path() / "home").string())
            + " GIT_CONFIG_NOSYSTEM=1 timeout 20 sh -c " + shellquote::word(command) + " </dev/null >/dev/null 2>&1";
        return std::system(line.c_str());
    }

    std::string marker(const std::string& name) const { return (root.path() / name).string(); }
    bool marked(const std::string& name) const { return std::filesystem::exists(root.path() / name); }

    // The analysis must not spare the command as read-only.
    void expectNotSpared(const std::string& line)
    {
        PermissionEngine engine({}, PermissionMode::defaultMode, repo, {}, root.path() / "home");
        auto decision = engine.decide({ "Bash", line, false });
        EXPECT_EQ(decision, PermissionDecision(PermissionBehavior::ask, "Bash pede confirmação")) << line;
    }
};

} // namespace

TEST_F(RealGit, ConfigFromTheEnvironmentRunsAProgram)
{
    std::string assignments = "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0="
        + shellquote::word("touch " + marker("fsmonitor") + "; false");
    git("status", assignments);
    EXPECT_TRUE(marked("fsmonitor"));
    expectNotSpared(assignments + " git status");
}

TEST_F(RealGit, ExternalDiffFromTheEnvironmentRunsAProgram)
{
    auto program = root.write("ext.sh", "#!/bin/sh\ntouch " + marker("external") + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto assignments = "GIT_EXTERNAL_DIFF=" + shellquote::word(program.string());
    git("diff", assignments);
    EXPECT_TRUE(marked("external"));
    expectNotSpared(assignments + " git diff");
}

TEST_F(RealGit, AnotherConfigFolderRunsAProgram)
{
    root.write("xdg/git/config", "[core]\n\tfsmonitor = \"touch " + marker("xdg") + "; false\"\n");
    auto assignments = "XDG_CONFIG_HOME=" + shellquote::word((root.path() / "xdg").string());
    git("status", assignments);
    EXPECT_TRUE(marked("xdg"));
    expectNotSpared(assignments + " git status");
}

TEST_F(RealGit, ThePagerOfATerminalRunsAProgram)
{
    if (!haveProgram("script") || !haveProgram("less"))
        GTEST_SKIP() << "script and less are needed";
    auto pager = "PAGER=" + shellquote::word("touch " + marker("pager") + "; cat");
    git("log", pager, true);
    EXPECT_TRUE(marked("pager"));
    expectNotSpared(pager + " git log");

    auto lessOpen = "LESSOPEN=" + shellquote::word("|-touch " + marker("lessopen") + "; cat %s");
    git("log", "unset PAGER; " + lessOpen, true);
    EXPECT_TRUE(marked("lessopen"));
    expectNotSpared(lessOpen + " git log");

    auto lessCommands = "LESS=" + shellquote::word("+!touch " + marker("less") + "\nq");
    git("log", "unset PAGER; " + lessCommands, true);
    EXPECT_TRUE(marked("less"));
    expectNotSpared(lessCommands + " git log");
}
