#include "ZephraCodeKit/Permissions/ShellCommand.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

using Strings = std::vector<std::string>;

struct AnalysisCase {
    std::string command;
    Strings subcommands;
    bool analyzable = true;
    bool writes = false;
};

} // namespace

TEST(ShellCommandAnalysis, SplitsAndFlags)
{
    const AnalysisCase cases[] = {
        { "ls && rm -rf build; echo done", { "ls", "rm -rf build", "echo done" } },
        { "", {} },
        { "  \t ", {} },
        { "a || b | c |& d & e", { "a", "b", "c", "d", "e" } },
        { "echo '$(whoami)'", { "echo '$(whoami)'" } },
        { "echo $'x'", { "echo $'x'" }, false },
        { "echo 'open", { "echo 'open" }, false },
        { "echo \"open", { "echo \"open" }, false },
        { "make 2>&1 | tee log.txt", { "make 2>&1", "tee log.txt" } },
        { "cmd > /dev/null 2>&1", { "cmd > /dev/null 2>&1" } },
        { "cmd >out.txt", { "cmd >out.txt" }, true, true },
        { "cmd >> out.txt", { "cmd >> out.txt" }, true, true },
        { "cmd >| out.txt", { "cmd >| out.txt" }, true, true },
        { "cmd >\t/dev/null", { "cmd >\t/dev/null" }, true, true },
        { "cmd &>/dev/null", { "cmd &>/dev/null" }, true, true },
        { "cmd > '/dev/null'", { "cmd > '/dev/null'" }, true, true },
        { "FOO=1 nohup nice -n 5 timeout -s KILL 10s make test", { "make test" } },
        { "timeout ls", { "ls" } },
        { "stdbuf -oL grep x", { "grep x" } },
        { "nice -10 ls", { "ls" } },
        { "nice --5 ls", { "ls" } },
        { "FOO=1", {} },
        { "nohup", {} },
        { "PATH=/tmp ls", { "PATH=/tmp ls" }, false },
        { "LD_PRELOAD=x cmd", { "LD_PRELOAD=x cmd" } },
        { "command -v git", { "command -v git" } },
        { "command git status", { "git status" } },
        { "# note\nls", { "ls" } },
        { "echo a#b", { "echo a#b" } },
        { "echo a # b ; rm x", { "echo a" } },
        { "echo 'a;b' \"c|d\" e\\;f", { "echo 'a;b' \"c|d\" e\\;f" } },
        { "ls \\\n -la", { "ls \\\n -la" } },
    };
    for (const auto& c : cases) {
        auto analysis = ShellCommand::analyze(c.command);
        EXPECT_EQ(analysis.subcommands, c.subcommands) << c.command;
        EXPECT_EQ(analysis.isAnalyzable, c.analyzable) << c.command;
        EXPECT_EQ(analysis.writesViaRedirect, c.writes) << c.command;
        EXPECT_EQ(analysis.operandsFromInput.size(), analysis.subcommands.size()) << c.command;
    }
}

TEST(ShellCommandAnalysis, SubstitutionsAreUnanalysableButTheirCommandsAreListed)
{
    const AnalysisCase cases[] = {
        { "echo $(whoami)", { "whoami", "echo $(whoami)" }, false },
        { "echo \"$(whoami)\"", { "whoami", "echo \"$(whoami)\"" }, false },
        { "diff <(a) <(b)", { "a", "b", "diff <(a) <(b)" }, false },
        { "echo `id`", { "id", "echo `id`" }, false },
        { "echo $(echo \")\"; rm -rf x)", { "echo \")\"", "rm -rf x", "echo $(echo \")\"; rm -rf x)" }, false },
        { "echo `echo \\`id\\``", { "id", "echo `id`", "echo `echo \\`id\\``" }, false },
        { "tee >(rm x)", { "rm x", "tee >(rm x)" }, false, true },
        { "echo $(ls", { "ls", "echo $(ls" }, false },
    };
    for (const auto& c : cases) {
        auto analysis = ShellCommand::analyze(c.command);
        EXPECT_EQ(analysis.subcommands, c.subcommands) << c.command;
        EXPECT_EQ(analysis.isAnalyzable, c.analyzable) << c.command;
        EXPECT_EQ(analysis.writesViaRedirect, c.writes) << c.command;
    }
}

TEST(ShellCommandAnalysis, SeesEveryCommandBashRuns)
{
    // Each of these once hid a command from the analysis although bash runs it.
    const AnalysisCase cases[] = {
        // Bash breaks lines only at a line feed; a carriage return before it
        // belongs to the comment.
        { "ls # x\r\nrm -rf src", { "ls", "rm -rf src" } },
        // A combining mark after a quote is a character of its own to bash.
        { "echo 'x'\u0301; rm -rf src; echo '", { "echo 'x'\u0301", "rm -rf src", "echo '" }, false },
        { "echo $'a\\'; rm -rf src'", { "echo $'a\\'; rm -rf src'" }, false },
        { "echo $'\\''; rm -rf src\necho '", { "echo $'\\''", "rm -rf src", "echo '" }, false },
        { "(cd /tmp; rm -rf x)", { "cd /tmp", "rm -rf x" } },
        { "{ rm -rf x; }", { "rm -rf x" } },
        { "if rm -rf x; then echo y; else echo z; fi", { "rm -rf x", "echo y", "echo z" } },
        { "while read f; do rm \"$f\"; done", { "read f", "rm \"$f\"" } },
        // Functions and case are listed but lie outside the grammar the
        // reader vouches for.
        { "f() { rm -rf x; }; f", { "f", "rm -rf x", "f" }, false },
        { "function f { rm -rf x; }", { "rm -rf x" }, false },
        { "! rm x", { "rm x" } },
        { "time -p rm x", { "rm x" } },
        { "case a in a) rm x;; esac", { "case a in a", "rm x" }, false },
        { "cat <<EOF\nit's\nEOF\nrm -rf src", { "cat <<EOF", "it's", "rm -rf src" } },
        { "cat <<'EOF' > /dev/null\n$(nothing)\nEOF\nls", { "cat <<'EOF' > /dev/null", "nothing", "$(nothing)", "ls" }, false },
        { "cat <<-EOF\n\tbody\n\tEOF\nls", { "cat <<-EOF", "body", "ls" } },
        { "cat <<<'x'; ls", { "cat <<<'x'", "ls" } },
        { "env -i FOO=1 rm -rf x", { "rm -rf x" } },
        { "env LD_PRELOAD=x ls", { "LD_PRELOAD=x ls" } },
        { "env -S 'rm x'", { "env -S 'rm x'" } },
        { "exec rm x", { "rm x" } },
        { "command -p rm x", { "rm x" } },
        { "eval 'rm -rf x'", { "eval 'rm -rf x'", "rm -rf x" } },
        { "bash -c 'rm -rf x; ls'", { "bash -c 'rm -rf x; ls'", "rm -rf x", "ls" } },
        { "sh -ec \"rm x\"", { "sh -ec \"rm x\"", "rm x" } },
        { "trap 'rm -rf x' EXIT; ls", { "trap 'rm -rf x' EXIT", "rm -rf x", "ls" } },
        { "find . -name '*.o' -exec rm {} \\;", { "find . -name '*.o' -exec rm {} \\;", "rm {}" } },
    };
    for (const auto& c : cases) {
        auto analysis = ShellCommand::analyze(c.command);
        EXPECT_EQ(analysis.subcommands, c.subcommands) << c.command;
        EXPECT_EQ(analysis.isAnalyzable, c.analyzable) << c.command;
    }
}

TEST(ShellCommandAnalysis, CommandsWhoseOperandsArriveAtRunTime)
{
    struct Case {
        std::string command;
        Strings subcommands;
        std::vector<bool> fromInput;
    };
    const Case cases[] = {
        { "pwd | xargs rm -rf", { "pwd", "rm -rf" }, { false, true } },
        { "find . | xargs -0 -n 1 -I{} rm {}", { "find .", "rm {}" }, { false, true } },
        { "ls | xargs --max-args 2 nice rm", { "ls", "rm" }, { false, true } },
        { "ls | xargs", { "ls", "xargs" }, { false, false } },
        { "ls | xargs -Z rm", { "ls", "xargs -Z rm" }, { false, false } },
        { "find . -exec rm -rf {} +", { "find . -exec rm -rf {} +", "rm -rf {}" }, { false, true } },
        { "ls | xargs sh -c 'rm \"$1\"' _", { "ls", "sh -c 'rm \"$1\"' _", "rm \"$1\"" }, { false, true, true } },
        { "env -C /tmp rm x", { "rm x" }, { true } },
        { "env --chdir=/tmp ls", { "ls" }, { true } },
    };
    for (const auto& c : cases) {
        auto analysis = ShellCommand::analyze(c.command);
        EXPECT_EQ(analysis.subcommands, c.subcommands) << c.command;
        EXPECT_EQ(analysis.operandsFromInput, c.fromInput) << c.command;
    }
}

TEST(ShellCommandAnalysis, AssignmentsThatMakeAProgramRunOtherCode)
{
    for (auto token : { "GIT_CONFIG_COUNT=1", "GIT_EXTERNAL_DIFF=x", "GIT_DIR=/x", "XDG_CONFIG_HOME=/x", "PAGER=x",
             "LESSOPEN=|x", "LESS=+!x", "PATH=/x", "LD_PRELOAD=x", "NODE_OPTIONS=x", "PYTHONPATH=x" })
        EXPECT_FALSE(ShellCommand::isSafeEnvAssignment(token)) << token;
    for (auto token : { "FOO=1", "CI=true", "_X=", "NODE_ENV=test", "LANG=C" })
        EXPECT_TRUE(ShellCommand::isSafeEnvAssignment(token)) << token;
    for (auto token : { "=x", "1A=x", "A-B=x", "A+=x", "é=1", "plain" })
        EXPECT_FALSE(ShellCommand::isSafeEnvAssignment(token)) << token;
    auto analysis = ShellCommand::analyze(
        "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0='touch x' git status");
    EXPECT_EQ(analysis.subcommands,
        Strings { "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0='touch x' git status" });
}

TEST(ShellCommandWords, RedirectionsAndQuotes)
{
    struct Case {
        std::string command;
        Strings words;
    };
    const Case cases[] = {
        { "sort < in.txt > out.txt 2>/dev/null", { "sort", "in.txt", "out.txt" } },
        { "cat <<EOF", { "cat" } },
        { "cat <<< 'here'", { "cat" } },
        { "rm \"my file\"", { "rm", "my file" } },
        { "rm my\\ file", { "rm", "my file" } },
        { "cmd 2>&1", { "cmd" } },
        { "cmd >&log", { "cmd", "log" } },
        { "cmd 3<&-", { "cmd" } },
        { "echo hi>out", { "echo", "hi", "out" } },
        { "cmd >", { "cmd" } },
        { "a\t 'b c'  d", { "a", "b c", "d" } },
        { "x'a b'y", { "xa by" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellCommand::words(c.command), c.words) << c.command;
}

TEST(ShellCommandWords, ExpansionAndGlobFlags)
{
    struct Case {
        std::string token;
        std::string text;
        bool expands;
        bool globs;
    };
    const Case cases[] = {
        { "*.txt", "*.txt", false, true },
        { "'*.txt'", "*.txt", false, false },
        { "\"*.txt\"", "*.txt", false, false },
        { "{a,b}", "{a,b}", true, false },
        { "{1..3}", "{1..3}", true, false },
        { "{a}", "{a}", false, false },
        { "$HOME", "$HOME", true, false },
        { "\"$HOME\"", "$HOME", true, false },
        { "'$HOME'", "$HOME", false, false },
        { "$?", "$?", true, false },
        { "$$", "$$", true, false },
        { "a\\ b", "a b", false, false },
        { "\"a\\\"b\"", "a\"b", false, false },
        { "`id`", "`id`", true, false },
        { "${x}", "${x}", true, false },
        // Positional parameters can be set to anything in the same line
        // ("set -- ~"), and "$!" is empty without a background job.
        { "$1", "$1", true, false },
        { "\"$@\"", "$@", true, false },
        { "$!", "$!", true, false },
    };
    for (const auto& c : cases) {
        auto word = ShellCommand::parse(c.token);
        EXPECT_EQ(word.text, c.text) << c.token;
        EXPECT_EQ(word.expands, c.expands) << c.token;
        EXPECT_EQ(word.globs, c.globs) << c.token;
    }
}
