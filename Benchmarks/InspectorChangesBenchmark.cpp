// The inspector's changes reader on a repository with 10,000 modified files,
// beside the two git commands that give the same facts, run directly:
// git status --porcelain=v2 -z and git diff --numstat -z. Both sides start
// real git processes; the ratio is the reader's overhead (its work-tree
// test, its configuration read and its untracked listing included).
#include "ZephraAppKit/Inspector/GitChangesProvider.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace zephra {
namespace {

constexpr int fileCount = 10000;

void run(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    auto environment = SpawnSupport::currentEnvironment();
    environment["GIT_CEILING_DIRECTORIES"] = folder.parent_path().string();
    auto output = CommandExecution::run("/usr/bin/git", arguments, folder, environment, 600, 1 << 30);
    if (!output || output->status != 0)
        std::abort();
}

// A repository whose files all differ from the last commit, made once.
const std::filesystem::path& repository()
{
    static const std::filesystem::path folder = [] {
        auto base = std::filesystem::temp_directory_path() / ("zephra-inspector-bench-" + std::to_string(::getpid()));
        auto repo = base / "repo";
        std::filesystem::create_directories(repo);
        run(repo, { "init", "-q" });
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < fileCount; ++i) {
                auto dir = repo / ("d" + std::to_string(i % 100));
                std::filesystem::create_directories(dir);
                std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << (pass == 0 ? "one\n" : "one\ntwo\n");
            }
            if (pass == 0) {
                run(repo, { "add", "-A" });
                run(repo, { "-c", "user.name=B", "-c", "user.email=b@example.com", "commit", "-q", "-m", "base" });
            }
        }
        std::atexit([] { std::filesystem::remove_all(repository().parent_path()); });
        return repo;
    }();
    return folder;
}

void ChangesReader(benchmark::State& state)
{
    ::setenv("GIT_CEILING_DIRECTORIES", repository().parent_path().c_str(), 1);
    GitChangesProvider provider(std::make_shared<SystemCommandRunner>(), 8, 600, {},
        [](std::stop_token) { return true; });
    for (auto _ : state) {
        auto changes = provider.changes(repository());
        if (changes.kind != GitChanges::Kind::files || changes.total != fileCount)
            state.SkipWithError("unexpected reading");
        benchmark::DoNotOptimize(changes);
    }
}

void GitDirectly(benchmark::State& state)
{
    for (auto _ : state) {
        run(repository(), { "status", "--porcelain=v2", "-z" });
        run(repository(), { "diff", "--numstat", "-z" });
    }
}

BENCHMARK(GitDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(ChangesReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

} // namespace
} // namespace zephra

BENCHMARK_MAIN();
