// Cost of one permission decision for shell command lines: a typical line of
// an agent session and 4 KB lines, on a real project folder so that the path
// tests touch the file system as they do in a session.
#include "ZephraCodeKit/Permissions/PermissionEngine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>

using namespace zephra;

namespace {

// A temporary project of real files, built once for the process. Path rules then look at files
// that exist.
struct Project {
    std::filesystem::path root;

    Project()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zephra-bench-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern is a mutable
        // string passed through data(). canonical then resolves any symbolic link in the temporary
        // folder's path.
        root = std::filesystem::canonical(mkdtemp(pattern.data()));
        for (auto file : { "src/main.c", "src/util.c", "include/util.h", "README.md", ".env", "private/key" }) {
            // ofstream creates no folders, so each file's parent folder is made first.
            std::filesystem::create_directories((root / file).parent_path());
            std::ofstream(root / file) << "x";
        }
        std::filesystem::create_directories(root / "src/parts");
        // The 400 files cover every name distinctPaths makes: its 4 KB line ends after roughly 175
        // subcommands.
        for (int i = 0; i < 400; ++i)
            std::ofstream(root / ("src/parts/p" + std::to_string(i) + ".c")) << "x";
    }
    ~Project()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(root, ignored);
    }
};

Project& project()
{
    // Built on the first call, shared by every engine() call, and removed at program exit.
    static Project shared;
    return shared;
}

PermissionEngine engine()
{
    std::vector<PermissionRuleEntry> rules;
    auto add = [&](PermissionBehavior behavior, std::string_view text) {
        // Dereferences the parse result directly, so each rule text below must parse.
        rules.push_back({ behavior, *PermissionRule::parse(text) });
    };
    add(PermissionBehavior::deny, "Read(.env)");
    add(PermissionBehavior::deny, "Read(private/**)");
    add(PermissionBehavior::deny, "Bash(curl:*)");
    add(PermissionBehavior::ask, "Bash(git push:*)");
    add(PermissionBehavior::allow, "Bash(npm test:*)");
    add(PermissionBehavior::allow, "Bash(make:*)");
    add(PermissionBehavior::allow, "Bash(git log:*)");
    add(PermissionBehavior::allow, "WebFetch(domain:docs.python.org)");
    // The project root is the working folder, and the home folder is a "home" path under it that
    // Project never creates.
    return PermissionEngine(rules, PermissionMode::acceptEdits, project().root, {}, project().root / "home");
}

const std::string typical = "cd src && git status --short && git diff --stat -- main.c | head -20; ls -la include";

std::string manySubcommands()
{
    std::string line;
    const char* parts[] = { "cat src/main.c", "grep -n TODO src/util.c", "ls -la include", "wc -l README.md",
        "git log --oneline -5", "touch src/util.c", "head -20 include/util.h" };
    // The seven parts repeat in order. The separator is " && " when i is not a multiple of 3 and "
    // | " when it is, so i = 3 joins with a pipe. The loop stops at the first length of 4096 bytes
    // or more.
    for (std::size_t i = 0; line.size() < 4096; ++i) {
        if (!line.empty())
            line += i % 3 ? " && " : " | ";
        line += parts[i % std::size(parts)];
    }
    return line;
}

// Every subcommand names another file, so no lookup is shared.
std::string distinctPaths()
{
    std::string line;
    for (int i = 0; line.size() < 4096; ++i) {
        if (!line.empty())
            line += " && ";
        line += (i % 2 ? "cat src/parts/p" : "wc -l src/parts/p") + std::to_string(i) + ".c";
    }
    return line;
}

std::string longArgument()
{
    std::string message;
    // Grows past 4050 bytes, then is wrapped in git commit -m "…", giving one subcommand with a
    // single argument just over 4 KB.
    while (message.size() < 4050)
        message += "Refactor the parser so that quoted words keep their spaces; ";
    return "git commit -m \"" + message + "\"";
}

void decide(benchmark::State& state, const std::string& command)
{
    // The engine and the call are built before the loop, so only decide() is timed.
    auto permissions = engine();
    ToolCall call { "Bash", command, false };
    for (auto _ : state)
        benchmark::DoNotOptimize(permissions.decide(call));
    // The label is computed after the loop, so its analyze() call adds nothing to the timing.
    state.SetLabel(std::to_string(command.size()) + " bytes, "
        + std::to_string(ShellCommand::analyze(command).subcommands.size()) + " subcommands");
}

void analyze(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ShellCommand::analyze(command));
}

} // namespace

BENCHMARK_CAPTURE(decide, TypicalLine, typical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decide, FourKilobytesOfSubcommands, manySubcommands())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decide, FourKilobytesOfDistinctPaths, distinctPaths())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decide, FourKilobyteArgument, longArgument())->Unit(benchmark::kMicrosecond);
// Analysis alone on two of the same lines, to compare with the full decisions above.
BENCHMARK_CAPTURE(analyze, TypicalLine, typical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(analyze, FourKilobytesOfSubcommands, manySubcommands())->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
