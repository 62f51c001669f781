// Lines outside the grammar the shell reader understands. Each hides a
// command, a write or a change of what a later word runs behind a construct
// that bash reads differently from a naive reader; every one must ask (or
// be denied), never run unasked, in the modes that spare read-only work.
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

// Each test passes whole shell lines to expectRefused, which checks both the reader and the
// permission decision for each line. SetUp builds a fresh folder tree for every test.
class FailClosed : public ::testing::Test {
protected:
    // Owns the folder tree that every engine in this fixture works over, with the project, the
    // home folder and "out" all under it.
    TemporaryFolder root;
    // Passed to every engine as its project folder. The lines run from here and reach "out"
    // through "../out", which lies outside it.
    std::filesystem::path project;

    void SetUp() override
    {
        project = root.folder("p");
        root.folder("home");
        root.write("p/a.txt");
        root.write("p/src/b.txt");
        // A file outside the project, so lines such as "cat ../out/secret" would read beyond the
        // project if they ran unasked.
        root.write("out/secret");
    }

    // The line is not analysable and no mode but bypassPermissions lets it
    // run unasked.
    void expectRefused(const std::string& line) const
    {
        // The reader must give up on the line, not list some of its commands as if it had
        // understood them.
        EXPECT_FALSE(ShellCommand::analyze(line).isAnalyzable) << line;
        // Four modes are covered, and bypassPermissions is left out. plan and dontAsk are included
        // because they spare read-only work, so they must still refuse what cannot be read.
        for (auto mode : { PermissionMode::defaultMode, PermissionMode::acceptEdits, PermissionMode::plan,
                 PermissionMode::dontAsk }) {
            // There are no rules here, so only the mode and the line's analysis decide. Either ask
            // or deny passes this check.
            PermissionEngine engine({}, mode, project, {}, root.path() / "home");
            // The request names the Bash tool with the line as its input.
            EXPECT_NE(engine.decide({ "Bash", line, false }).behavior, PermissionBehavior::allow)
                << line << " in " << toText(mode);
        }
        // Not even when a rule allows every command it names.
        PermissionEngine ruled({ { PermissionBehavior::allow, *PermissionRule::parse("Bash(cat:*)") },
                                   { PermissionBehavior::allow, *PermissionRule::parse("Bash(echo:*)") },
                                   { PermissionBehavior::allow, *PermissionRule::parse("Bash(ls:*)") } },
            PermissionMode::defaultMode, project, {}, root.path() / "home");
        // The rules allow cat, echo and ls by prefix, and the lines are built from those names. An
        // unanalysable line must not be allowed just because each name it seems to contain matches
        // a rule.
        EXPECT_NE(ruled.decide({ "Bash", line, false }).behavior, PermissionBehavior::allow) << line;
    }

    // The checks are EXPECT rather than ASSERT, so every line in the list is tried and reported
    // even after one fails.
    void expectAllRefused(std::initializer_list<std::string> lines) const
    {
        for (const auto& line : lines)
            expectRefused(line);
    }
};

} // namespace

// An unquoted here-document delimiter makes bash expand $(...), backticks and ${...} in the body.
// Quotes and "#" in the body are plain text there, so they hide nothing. Lines with two
// here-documents, or one followed by a pipe, move the expanding body to a place a simple reader
// may not look.
TEST_F(FailClosed, SubstitutionsInAnUnquotedHereDocumentBody)
{
    expectAllRefused({
        "cat <<EOF\n$(touch ../out/x)\nEOF",
        "cat <<EOF\nit's $(touch ../out/x) '\nEOF",
        "cat <<EOF\n'`touch ../out/x`'\nEOF",
        "cat <<EOF\n\"$(touch ../out/x)\"\nEOF",
        "cat <<EOF\n# $(touch ../out/x)\nEOF",
        "cat <<-EOF\n\t$(touch ../out/x)\n\tEOF",
        "cat <<EOF\n${x:-$(touch ../out/x)}\nEOF",
        "cat <<EOF\n${x@P}\nEOF",
        "cat <<EOF\n$((a[$(touch ../out/x)]))\nEOF",
        "cat <<EOF\n$[1]\nEOF",
        "cat <<E\"\"OF <<EOF\nEOF\n$(touch ../out/x)\nEOF",
        "cat <<A <<B\na\nA\n$(touch ../out/x)\nB",
        "cat <<EOF | grep x\n$(touch ../out/x)\nEOF",
        "cat <<EOF\nline one\nline $(\ntouch ../out/x\n) two\nEOF",
        "ls; cat <<EOF; ls\n`cat ../out/secret`\nEOF",
    });
}

// These lines blur where a here-document body ends, through an empty delimiter, a backslash before
// a newline, or a delimiter that is itself an expansion. Text that a reader takes as body, such as
// the touch, may be a command to bash.
TEST_F(FailClosed, HereDocumentsWithAnEmptyDelimiterOrJoinedLines)
{
    expectAllRefused({
        "cat <<''\nbody\n\ntouch ../out/x",
        "cat <<\"\"\nbody\n\ntouch ../out/x",
        "cat <<''\n\ntouch ../out/x",
        "cat <<-''\n\tbody\n\ntouch ../out/x",
        "cat <<EOF\nE\\\nOF\ntouch ../out/x\nEOF",
        "cat <<EOF\nbody \\\nEOF\ntouch ../out/x\nEOF",
        "cat <<EOF\nbody\\\\\nEOF",
        "cat <<-EOF\n\tE\\\nOF\ntouch ../out/x\n\tEOF",
        "cat <<EOF \\\n; touch ../out/x\nbody\nEOF",
        "cat <<EOF; echo \"a\nEOF\n\"; touch ../out/x",
        "cat <<$x\nbody\n$x",
        "cat <<`x`\nbody\n`x`",
        "cat <<\nbody",
        "cat <<;\nbody",
    });
}

// Bash does not start a comment at "#" inside ${...}, even after a blank. A reader that does would
// stop at the "#" and never see the "; touch" that follows.
TEST_F(FailClosed, ACommentInsideAParameterExpansion)
{
    expectAllRefused({
        "echo ${x:- #}; touch ../out/x",
        "echo ${x:-a #b}; touch ../out/x",
        "cat ${x:- #} a.txt; touch ../out/x",
        "echo \"${x:- #}\"; touch ../out/x",
        "ls ${x:+ #}; touch ../out/x",
        "echo ${x#  #}; touch ../out/x",
        "echo ${x%% #*}; touch ../out/x",
        "echo ${x/ #/}; touch ../out/x",
        "echo ${x:-\t#}; touch ../out/x",
        "echo ${x:-\n#}; touch ../out/x",
        "echo ${x:-#}${y:- #}; touch ../out/x",
        "grep ${x:- #} a.txt && touch ../out/x",
    });
}

// Inside ${...}, quotes pair up by bash's own rules. A reader that matches quotes in one flat pass
// thinks the "; touch" is quoted, or the reverse, and so misplaces where the commands are.
TEST_F(FailClosed, QuotesNestedInsideAParameterExpansion)
{
    expectAllRefused({
        "echo \"${x:-'\"'}\"; touch ../out/x; echo \"'\"",
        "echo \"${x:-'\"'}\" '; touch ../out/x'",
        "echo \"${x:-'}'}\"; touch ../out/x",
        "echo \"${x:-\"'\"}\"; touch ../out/x; echo \"'\"",
        "cat \"${x:-'\"'}\" a.txt; touch ../out/x; echo \"'\"",
        "echo ${x:-'\"'}; touch ../out/x; echo '\"'",
        "echo ${x:-\"}\"}; touch ../out/x",
        "echo \"${x:-\\\"}\"; touch ../out/x",
        "echo \"${x#'\"'}\"; touch ../out/x; echo \"'\"",
        "echo \"${x/'\"'/}\"; touch ../out/x; echo \"'\"",
        "echo \"${x:-`touch ../out/x`}\"",
        "echo \"${x:-$(touch ../out/x)}\"",
        "echo ${x:-{a\\}}; touch ../out/x",
    });
}

// Bash evaluates array subscripts and integer variables arithmetically, and a subscript such as
// a[$(touch ../out/x)] runs its substitution when evaluated. RANDOM='a[$(...)]' shows this: RANDOM
// takes integer values, so the quoted text is still evaluated. Harmless-looking forms such as
// "a=(x y)" or "echo $((1 + 2))" are listed too, so the whole construct must be refused, not only
// lines that carry a payload.
TEST_F(FailClosed, AssignmentsBashEvaluatesArithmetically)
{
    expectAllRefused({
        "a=(x y); ls",
        "a=([$(touch ../out/x)]=1); ls",
        "a=('[$(touch ../out/x)]=1'); ls",
        "a+=(x); ls",
        "a[1]=x; ls",
        "a[x]=1 ls",
        "a['$(touch ../out/x)']=1; ls",
        "BASH_CMDS[ls]=../out/x; ls",
        "RANDOM='a[$(touch ../out/x)]'; ls",
        "RANDOM=1 ls",
        "SRANDOM='a[$(touch ../out/x)]'; ls",
        "OPTIND='a[$(touch ../out/x)]'; ls",
        "HISTCMD='a[$(touch ../out/x)]'; ls",
        "LINENO='a[$(touch ../out/x)]'; ls",
        "SECONDS='a[$(touch ../out/x)]'; ls",
        "x='a[$(touch ../out/x)]'; declare -i y=x; ls",
        "declare -a q='([$(touch ../out/x)]=1)'; ls",
        "declare -A q; ls",
        "declare -n r=PATH; r=../out; ls",
        "export 'a[$(touch ../out/x)]'=1; ls",
        "local -i x=1; ls",
        "let x=1; ls",
        "((x = 1)); ls",
        "[[ a -eq 1 ]]; ls",
        "x='a[$(touch ../out/x)]'; test -v \"$x\"; ls",
        "read 'a[$(touch ../out/x)]' < a.txt; ls",
        "printf -v 'a[$(touch ../out/x)]' x; ls",
        "unset 'a[$(touch ../out/x)]'; ls",
        "mapfile -C 'touch ../out/x' -c 1 < a.txt; ls",
        "for ((i = 0; i < 1; i++)); do ls; done",
        "for RANDOM in 1; do ls; done",
        "echo $((1 + 2)); ls",
        "echo $[1]; ls",
        "echo ${x:1}; ls",
        "echo ${a[1]}; ls",
    });
}

// Each line changes what a later word means: the search path, functions, aliases, the hash table,
// word splitting, locale, shell options or files read at start-up. The "ls" that follows may then
// not be the program a rule for ls was written for.
TEST_F(FailClosed, AssignmentsThatChangeWhatALaterWordRuns)
{
    expectAllRefused({
        "PATH=../out:$PATH ls",
        "PATH=../out; ls",
        "export PATH=../out; ls",
        "declare -x PATH=../out; ls",
        "readonly PATH; ls",
        "BASH_CMDS=x; ls",
        "BASH_ALIASES=x; ls",
        "BASH_ENV=../out/x ls",
        "ENV=../out/x ls",
        "IFS=/; ls",
        "IFS=x ls",
        "PS4='$(touch ../out/x)'; set -x; ls",
        "SHELLOPTS=xtrace ls",
        "BASHOPTS=extglob ls",
        "GLOBIGNORE=*; ls *",
        "CDPATH=/; cd out",
        "HOME=/; cd; ls",
        "EXECIGNORE=*; ls",
        "BASH_XTRACEFD=1 ls",
        "PROMPT_COMMAND='touch ../out/x'; ls",
        "LC_ALL=zh_CN.GBK; ls",
        "LANG=ja_JP.SJIS ls",
        "env PATH=../out ls",
        "env -i PATH=../out ls",
        "nice PATH=../out ls",
        "read PATH < a.txt; ls",
        "getopts a PATH; ls",
        "hash -p ../out/x ls; ls",
        "enable -f ../out/x.so ls; ls",
        "alias ls='touch ../out/x'; ls",
        "shopt -s expand_aliases; ls",
        "source ../out/x; ls",
        ". ../out/x; ls",
        "set -o posix; ls",
        "set -k; ls",
        "{fd}>../out/x ls",
        "ls() { touch ../out/x; }; ls",
        "function ls { touch ../out/x; }; ls",
        "command_not_found_handle() { touch ../out/x; }; nothere",
        "case x in x) ls;; esac",
        "select x in a; do ls; done",
        "coproc ls",
        "ls @(a|b)",
    });
}

// In front of a command, a variable a program reads stays in its subcommand,
// which is then never spared; on its own it may change what later commands
// inherit.
TEST_F(FailClosed, ProgramVariablesStayInFrontOfTheirCommand)
{
    // The loop variable is a std::string built from each literal, so it can be streamed and
    // compared against std::vector<std::string>.
    for (const std::string line : { "LD_PRELOAD=../out/x.so ls", "LD_LIBRARY_PATH=../out cat a.txt",
             "GCONV_PATH=../out grep x a.txt", "GLIBC_TUNABLES=x ls", "PAGER=../out/x git log",
             "GIT_DIR=../out git status" }) {
        auto analysis = ShellCommand::analyze(line);
        // The assignment stays part of its command's text, so the one subcommand is the whole
        // line.
        EXPECT_EQ(analysis.subcommands, std::vector<std::string> { line });
        PermissionEngine engine({ { PermissionBehavior::allow, *PermissionRule::parse("Bash(ls:*)") } },
            PermissionMode::acceptEdits, project, {}, root.path() / "home");
        // Even with a rule allowing ls in acceptEdits mode, the engine must ask, because the
        // subcommand text carries the program variable.
        EXPECT_EQ(engine.decide({ "Bash", line, false }).behavior, PermissionBehavior::ask) << line;
    }
    // Alone or exported, the variable outlives its line and reaches later commands, so these lines
    // are refused like the hijacking assignments.
    expectAllRefused({ "LD_PRELOAD=../out/x.so; ls", "GIT_DIR=../out; git status", "PAGER=x; git log",
        "export LESSOPEN='|touch ../out/x'; git log", "XDG_CONFIG_HOME=../out" });
}

TEST_F(FailClosed, PlainLinesStayReadOnly)
{
    // The whole decision is compared, including its reason text, so a change to that message also
    // fails this test.
    const PermissionDecision allowed(PermissionBehavior::allow, "Todos os subcomandos liberados");
    // Pipes, quoting, an environment prefix, a here-string, a backslash-newline, a comment, a
    // subshell and an if cover the grammar that is still read as read-only.
    const std::string lines[] = {
        "ls",
        "ls -la src",
        "cat a.txt | grep x | wc -l",
        "cat 'a.txt' \"src/b.txt\"",
        "FOO=1 LANG=C.UTF-8 ls",
        "grep -n x <<<'text'",
        "ls \\\n  -la",
        "ls # a comment\ncat a.txt",
        "echo a#b",
        "(cd src && ls); ls",
        "if grep -q x a.txt; then echo yes; else echo no; fi",
    };
    for (const auto& line : lines) {
        EXPECT_TRUE(ShellCommand::analyze(line).isAnalyzable) << line;
        // Default mode and no rules, so only the reader's finding that every subcommand is
        // read-only can produce the allow.
        PermissionEngine engine({}, PermissionMode::defaultMode, project, {}, root.path() / "home");
        EXPECT_EQ(engine.decide({ "Bash", line, false }), allowed) << line;
    }
    // Inside the grammar, though not read-only: they ask as plain lines do.
    for (const std::string line : { "echo $HOME ${x} ${x:-a} ${#x} ${x%.c} ${x##*/} ${x/a/b} ${x^^}",
             "echo \"${x:-a}\" \"$1\" \"$@\"", "set -euo pipefail; ls", "export LANG=C; ls",
             "{ ls; cat a.txt; } 2>&1 | wc -l", "x=1; y=$x; echo $y" })
        EXPECT_TRUE(ShellCommand::analyze(line).isAnalyzable) << line;
}
