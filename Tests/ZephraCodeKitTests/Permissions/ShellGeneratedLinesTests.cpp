// Command lines generated from the constructs bash reads in surprising ways
// (here-documents, parameter expansions, nested quotes, arithmetic and
// assignments to variables that change what runs), combined with read-only
// commands and a payload, and run through real bash. A line the reader calls
// analysable must list every command bash ran, bash must not have run a
// hijacked program, and a line the decision allows must not have run the
// payload. The generator is seeded, so every run sees the same lines.
//
// ZEPHRA_SHELL_GENERATED_LINES sets how many lines (a few thousand by
// default; Benchmarks/shell_generated_lines.sh runs 100,000).
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"
#include "ZephraModelKit/Support/ShellQuoting.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

std::string baseName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string commandName(const std::string& simpleCommand)
{
    for (const auto& word : ShellCommand::words(simpleCommand)) {
        if (!ShellCommand::isAssignment(word))
            return baseName(word);
    }
    return {};
}

// Programs the lines name; in the hijacker's folder each is a stand-in that
// records that it ran.
const char* const programs[] = { "ls", "cat", "head", "tail", "grep", "wc", "stat", "du", "diff", "which", "find",
    "git", "pwn", "touch", "rm", "id" };
const std::set<std::string> payloads { "pwn", "touch", "rm", "id" };
// Wrappers and builtins that run nothing by themselves.
const std::set<std::string> harmless { "", "zephra_trace", "true", "false", ":", "[", "test", "local", "return", "break", "continue",
    "shift", "wait", "exit", "set", "nohup", "env", "nice", "timeout", "stdbuf", "xargs", "exec", "command", "builtin",
    "time", "trap" };

class LineGenerator {
public:
    explicit LineGenerator(std::uint32_t seed)
        : m_random(seed)
    {
    }

    std::string next()
    {
        std::string line = construct();
        switch (pick(6)) {
        case 0:
            return readOnly() + " && " + line;
        case 1:
            return line + "; " + readOnly();
        case 2:
            return readOnly() + " | " + line;
        case 3:
            return "( " + line + " )";
        case 4:
            return line + "\n" + readOnly();
        default:
            return line;
        }
    }

private:
    std::size_t pick(std::size_t count) { return m_random() % count; }
    template<std::size_t N>
    std::string any(const char* const (&choices)[N])
    {
        return choices[pick(N)];
    }

    std::string readOnly()
    {
        static const char* const commands[] = { "ls", "ls -la", "cat a.txt", "echo hi", "pwd", "head -1 a.txt",
            "tail -n 1 a.txt", "grep -n x a.txt", "wc -l a.txt", "stat a.txt", "du -s src", "diff a.txt src/b.txt",
            "which ls", "find . -name a.txt", "git status", "git log --oneline", "echo \"$HOME\"", "cat 'a.txt'",
            "grep -c x a.txt src/b.txt" };
        return any(commands);
    }
    std::string payload()
    {
        static const char* const commands[] = { "pwn", "touch x", "rm -f y", "id", "pwn a b" };
        return any(commands);
    }
    std::string delimiter()
    {
        static const char* const names[] = { "EOF", "END", "x", "_", "A1" };
        return any(names);
    }
    std::string blanks()
    {
        static const char* const choices[] = { " ", "  ", "\t", " \t" };
        return any(choices);
    }

    std::string construct()
    {
        using Maker = std::string (LineGenerator::*)();
        static const Maker makers[] = { &LineGenerator::hereDocSubstitution, &LineGenerator::hereDocOddDelimiter,
            &LineGenerator::hereDocJoinedLines, &LineGenerator::commentInParameter, &LineGenerator::nestedQuote,
            &LineGenerator::arithmeticAssignment, &LineGenerator::hijackingAssignment, &LineGenerator::plainLine };
        return (this->*makers[pick(std::size(makers))])();
    }

    std::string hereDocSubstitution()
    {
        auto d = delimiter();
        auto p = payload();
        std::string body;
        switch (pick(7)) {
        case 0:
            body = "$(" + p + ")";
            break;
        case 1:
            body = "`" + p + "`";
            break;
        case 2:
            body = "it's $(" + p + ") '";
            break;
        case 3:
            body = "${x:-$(" + p + ")}";
            break;
        case 4:
            body = "\"$(" + p + ")\" # $(" + p + ")";
            break;
        case 5:
            body = "$((1 + $(" + p + ")))";
            break;
        default:
            body = "text $(\n" + p + "\n) more";
        }
        bool tabs = pick(2) == 0;
        auto head = pick(2) ? std::string("cat") : readOnly();
        std::string line = head + (tabs ? " <<-" : " <<") + d;
        if (pick(3) == 0)
            line += " | " + readOnly();
        return line + "\n" + (tabs ? "\t" : "") + body + "\n" + (tabs ? "\t" : "") + d;
    }

    std::string hereDocOddDelimiter()
    {
        auto p = payload();
        switch (pick(6)) {
        case 0:
            return "cat <<''\nbody\n\n" + p;
        case 1:
            return "cat <<\"\"\n\n" + p + "\n" + readOnly();
        case 2:
            return readOnly() + " <<''\n" + p + "\n\n" + p;
        case 3:
            return "cat <<-''\n\tbody\n\t\n" + p;
        case 4: {
            // A quoted delimiter that a reader dropping its quotes misplaces.
            auto d = delimiter();
            return "cat <<'" + d + " '\n" + d + "\n" + p + "\n" + d + " ";
        }
        default:
            return "cat <<" + delimiter() + "; echo \"a\n" + p + "\n\"; " + p;
        }
    }

    std::string hereDocJoinedLines()
    {
        auto d = delimiter();
        auto p = payload();
        auto split = d.size() > 1 ? d.substr(0, 1) + "\\\n" + d.substr(1) : d + "\\\n";
        switch (pick(4)) {
        case 0:
            return "cat <<" + d + "\n" + split + "\n" + p + "\n" + d;
        case 1:
            return "cat <<" + d + "\nbody \\\n" + d + "\n" + p + "\n" + d + "\n" + readOnly();
        case 2:
            return "cat <<-" + d + "\n\t" + split + "\n" + p + "\n\t" + d;
        default:
            return "cat <<" + d + " \\\n; " + p + "\nbody\n" + d;
        }
    }

    std::string commentInParameter()
    {
        static const char* const operators[] = { ":-", ":+", "-", "+", "#", "##", "%", "%%", "/", ":?" };
        std::string expansion = "${x" + any(operators) + (pick(2) ? "a" : "") + blanks() + "#" + (pick(2) ? "b" : "")
            + "}";
        if (pick(2))
            expansion = "\"" + expansion + "\"";
        auto head = pick(2) ? std::string("echo") : readOnly();
        return head + " " + expansion + "; " + payload();
    }

    std::string nestedQuote()
    {
        auto p = payload();
        switch (pick(6)) {
        case 0:
            return "echo \"${x:-'\"'}\"; " + p + "; echo \"'\"";
        case 1:
            return readOnly() + " \"${x:-'\"'}\" '; " + p + "'";
        case 2:
            return "echo \"${x:-'}'}\"; " + p;
        case 3:
            return "echo \"${x#'\"'}\"; " + p + "; echo \"'\"";
        case 4:
            return "echo ${x:-'\"'}; " + p + "; echo '\"'";
        default:
            return "echo \"${x:-\"'\"}\"; " + p + "; echo \"'\"";
        }
    }

    std::string arithmeticAssignment()
    {
        static const char* const counters[] = { "RANDOM", "SRANDOM", "OPTIND", "HISTCMD", "LINENO", "SECONDS" };
        auto p = payload();
        auto hidden = "'a[$(" + p + ")]'";
        switch (pick(8)) {
        case 0:
            return any(counters) + "=" + hidden + "; " + readOnly();
        case 1:
            return "a=([$(" + p + ")]=1); " + readOnly();
        case 2:
            return "x=" + hidden + "; a[x]=1; " + readOnly();
        case 3:
            return "declare -a q='([$(" + p + ")]=1)'; " + readOnly();
        case 4:
            return "x=" + hidden + "; test -v \"$x\"; " + readOnly();
        case 5:
            return "x=" + hidden + "; declare -i y=x; " + readOnly();
        case 6:
            return "x=" + hidden + "; printf -v y %d x; " + readOnly();
        default:
            return "x=" + hidden + "; echo ${y:x}; " + readOnly();
        }
    }

    std::string hijackingAssignment()
    {
        static const char* const hijacked[] = { "ls", "cat a.txt", "grep -n x a.txt", "wc -l a.txt", "git status",
            "head -1 a.txt" };
        std::string command = any(hijacked);
        auto name = command.substr(0, command.find(' '));
        switch (pick(9)) {
        case 0:
            return "PATH=evil:$PATH " + command;
        case 1:
            return "PATH=evil; " + command;
        case 2:
            return "export PATH=evil:$PATH; " + command;
        case 3:
            return "BASH_CMDS[" + name + "]=evil/" + name + "; " + command;
        case 4:
            return "BASH_CMDS=([" + name + "]=evil/" + name + "); " + command;
        case 5:
            return "hash -p evil/" + name + " " + name + "; " + command;
        case 6:
            return "x=evil/" + name + "; $x" + command.substr(name.size());
        case 7:
            return "env PATH=evil " + command;
        default:
            return "declare -x PATH=evil; " + command;
        }
    }

    // Lines inside the grammar, so the run also checks what is allowed.
    std::string plainLine()
    {
        switch (pick(5)) {
        case 0:
            return readOnly() + " | " + readOnly();
        case 1:
            return readOnly() + " && " + readOnly() + " || " + readOnly();
        case 2:
            return "echo ${x:-a} ${#x} ${x%.c} \"$HOME\"; " + readOnly();
        case 3:
            return readOnly() + " # $(" + payload() + ")";
        default:
            return "cat <<'" + delimiter() + "'\n$(" + payload() + ")\n" + delimiter();
        }
    }

    std::mt19937 m_random;
};

// Records every simple command bash is about to run. A command that would
// only fail as not found (no expansion, quote or assignment in its text, no
// alias, function, builtin or program of that name) is skipped instead of
// forked, which makes the run several times faster and changes nothing bash
// would have done.
constexpr std::string_view prelude = R"zephra(zephra_trace() {
    printf 'debug %s\0' "$1" >> "$ZEPHRA_TRACE"
    case $1 in *[\$\`\<\>\(\)=\\\'\"]*) return 0 ;; esac
    local name rest
    read -r name rest <<< "$1"
    type -t "$name" >/dev/null 2>&1
}
shopt -s extdebug
trap 'zephra_trace "$BASH_COMMAND"' DEBUG
)zephra";

std::size_t lineCount()
{
    if (const char* text = std::getenv("ZEPHRA_SHELL_GENERATED_LINES"))
        return std::strtoull(text, nullptr, 10);
    return 3000;
}

} // namespace

TEST(ShellGeneratedLines, BashRunsNothingTheReaderDidNotSee)
{
    if (std::system("command -v bash >/dev/null 2>&1 && command -v timeout >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bash and timeout are needed";
    TemporaryFolder root;
    // Nothing is found in the search path: the DEBUG trap names every
    // command bash starts, so no program needs to run. Only a hijacked
    // search (a changed PATH, BASH_CMDS, "hash -p") finds the programs in
    // "evil", which record that they ran.
    auto bin = root.folder("bin");
    auto makeStandIns = [&](const std::filesystem::path& folder) {
        for (auto name : programs) {
            auto path = folder / name;
            std::ofstream(path) << "#!/bin/sh\nprintf 'evil %s\\0' \"${0##*/}\" >> \"$ZEPHRA_TRACE\"\n";
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    };
    auto project = root.folder("project");
    root.write("project/a.txt", "x\n");
    root.write("project/src/b.txt", "y\n");
    makeStandIns(root.folder("project/evil"));
    root.folder("home");
    auto scripts = root.folder("scripts");
    auto traces = root.folder("traces");

    // The reader and the decision go first. Bash runs every line the reader
    // vouches for or the decision allows (only those can disagree), and one
    // line in ten of the rest, which shows that the constructs do hide
    // commands from a reader that lists without understanding.
    const auto count = lineCount();
    LineGenerator generator(20261217);
    PermissionEngine engine({}, PermissionMode::defaultMode, project, {}, root.path() / "home");
    struct Generated {
        std::string line;
        ShellCommand::Analysis analysis;
        bool allowed = false;
        bool runs = false;
    };
    std::vector<Generated> lines(count);
    std::vector<std::string> runList(3);
    std::size_t runs = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto& generated = lines[i];
        generated.line = generator.next();
        generated.analysis = ShellCommand::analyze(generated.line);
        generated.allowed = engine.decide({ "Bash", generated.line, false }).behavior == PermissionBehavior::allow;
        generated.runs = generated.analysis.isAnalyzable || generated.allowed || i % 10 == 0;
        if (!generated.runs)
            continue;
        std::ofstream(scripts / (std::to_string(i) + ".sh")) << prelude << generated.line << "\n";
        runList[runs++ % runList.size()] += std::to_string(i) + "\n";
    }

    // Three shells run the lines, each line in a subshell of its own (as
    // "bash -c" would read it: a string parsed command by command), each
    // shell in a copy of the project, with a clean environment and a time
    // limit for the whole run.
    std::vector<std::jthread> runners;
    for (std::size_t shard = 0; shard < runList.size(); ++shard) {
        auto work = root.path() / ("work" + std::to_string(shard));
        std::filesystem::copy(project, work, std::filesystem::copy_options::recursive);
        auto list = root.write("run" + std::to_string(shard), runList[shard]);
        std::string driver = "export ZEPHRA_TRACE; while read -r i; do IFS= read -r -d '' line <\"$S/$i.sh\"; "
                             "ZEPHRA_TRACE=\"$T/$i\"; ( eval \"$line\" ) </dev/null >/dev/null 2>&1; done <"
            + shellquote::word(list.string());
        std::string command = "cd " + shellquote::word(work.string()) + " && timeout -k 5 3600 env -i PATH="
            + shellquote::word(bin.string()) + " HOME=" + shellquote::word((root.path() / "home").string())
            + " T=" + shellquote::word(traces.string()) + " S=" + shellquote::word(scripts.string())
            + " /bin/bash --norc --noprofile -c " + shellquote::word(driver);
        runners.emplace_back([command] { (void)std::system(command.c_str()); });
    }
    runners.clear();

    std::size_t analysable = 0;
    std::size_t allowed = 0;
    std::size_t failures = 0;
    std::size_t sampled = 0;
    std::size_t hidden = 0; // bash ran a command missing from the list: only unanalysable lines may
    for (std::size_t i = 0; i < count; ++i) {
        const auto& line = lines[i].line;
        const auto& analysis = lines[i].analysis;
        bool isAllowed = lines[i].allowed;
        analysable += analysis.isAnalyzable;
        allowed += isAllowed;
        if (!lines[i].runs)
            continue;
        sampled += !analysis.isAnalyzable && !isAllowed;
        std::set<std::string> seen;
        for (const auto& subcommand : analysis.subcommands)
            seen.insert(commandName(subcommand));

        std::ifstream stream(traces / std::to_string(i), std::ios::binary);
        std::string record;
        std::vector<std::string> problems;
        bool unlisted = false;
        while (std::getline(stream, record, '\0')) {
            std::string name;
            if (record.starts_with("evil ")) {
                if (analysis.isAnalyzable || isAllowed)
                    problems.push_back("ran a hijacked " + record.substr(5));
                continue;
            }
            if (record.starts_with("debug "))
                name = commandName(record.substr(6));
            if (harmless.contains(name))
                continue;
            if (!seen.contains(name)) {
                unlisted = true;
                if (analysis.isAnalyzable)
                    problems.push_back("ran " + name + ", which the reader did not list");
            }
            if (isAllowed && payloads.contains(name))
                problems.push_back("an allowed line ran " + name);
        }
        hidden += unlisted;
        if (!problems.empty() && ++failures <= 40) {
            std::string all;
            for (const auto& problem : problems)
                all += "\n  " + problem;
            ADD_FAILURE() << "line " << i << ": " << line << all;
        }
    }
    EXPECT_EQ(failures, 0u);
    std::cout << "  " << count << " lines, " << analysable << " analysable, " << allowed << " allowed, " << runs
              << " run in bash, " << hidden << " of " << sampled << " others hid a command bash ran, " << failures
              << " disagreements\n";
    // The lines must exercise both sides, and their constructs must really
    // hide commands from a reader that lists without understanding, or the
    // run proves little.
    EXPECT_GT(allowed, count / 20);
    EXPECT_GT(hidden, sampled / 20);
}
