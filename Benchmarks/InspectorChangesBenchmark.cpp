// The inspector's changes reader on a repository with 10,000 modified files
// and on a 100,000-file tree with 10 modified files, beside the two git commands that give the same facts, run directly:
// git status --porcelain=v2 -z and git diff --numstat -z. Both sides start
// real git processes; the ratio is the reader's overhead (its work-tree
// test, its configuration read and its untracked listing included). Also a
// whole refresh of the inspector model with its GUI-thread CPU time.
#include "ZephraAppKit/Inspector/FixedInspectedSession.h"
#include "ZephraAppKit/Inspector/GitChangesProvider.h"
#include "ZephraAppKit/Inspector/InspectorModel.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace zephra {
namespace {

struct Fixture {
    int files; // in the tree
    int modified; // of them, changed since the commit
};
constexpr Fixture fixtures[] = { { 10000, 10000 }, { 100000, 10 } };

std::filesystem::path scratchBase()
{
    static const std::filesystem::path base
        = std::filesystem::temp_directory_path() / ("zephra-inspector-bench-" + std::to_string(::getpid()));
    return base;
}

void run(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    auto environment = SpawnSupport::currentEnvironment();
    environment["GIT_CEILING_DIRECTORIES"] = scratchBase().string();
    auto output = CommandExecution::run("/usr/bin/git", arguments, folder, environment, 600, 1 << 30);
    if (!output || output->status != 0)
        std::abort();
}

// A repository made once per fixture: every file committed, then the first
// `modified` of them changed.
const std::filesystem::path& repository(int index)
{
    static std::filesystem::path made[2];
    if (!made[index].empty())
        return made[index];
    const auto& fixture = fixtures[index];
    auto repo = scratchBase() / ("repo" + std::to_string(index));
    std::filesystem::create_directories(repo);
    run(repo, { "init", "-q" });
    for (int i = 0; i < fixture.files; ++i) {
        auto dir = repo / ("d" + std::to_string(i % 100));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << "one\n";
    }
    run(repo, { "add", "-A" });
    run(repo, { "-c", "user.name=B", "-c", "user.email=b@example.com", "commit", "-q", "-m", "base" });
    for (int i = 0; i < fixture.modified; ++i)
        std::ofstream(repo / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".txt")) << "one\ntwo\n";
    static bool cleanup = [] {
        std::atexit([] { std::filesystem::remove_all(scratchBase()); });
        return true;
    }();
    (void)cleanup;
    made[index] = repo;
    return made[index];
}

void ChangesReader(benchmark::State& state)
{
    auto index = static_cast<int>(state.range(0));
    const auto& repo = repository(index);
    ::setenv("GIT_CEILING_DIRECTORIES", scratchBase().c_str(), 1);
    GitChangesProvider provider(std::make_shared<SystemCommandRunner>(), 8, 600, {},
        [](std::stop_token) { return true; });
    for (auto _ : state) {
        auto changes = provider.changes(repo);
        if (changes.kind != GitChanges::Kind::files || changes.total != fixtures[index].modified)
            state.SkipWithError("unexpected reading");
        benchmark::DoNotOptimize(changes);
    }
}

void GitDirectly(benchmark::State& state)
{
    const auto& repo = repository(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        run(repo, { "status", "--porcelain=v2", "-z" });
        run(repo, { "diff", "--numstat", "-z" });
    }
}

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A whole refresh of the inspector model as the app makes it (the standard
// readers, time limits included): the pass runs off the GUI thread and hands
// one result back. Timed: the wall time until the pass ended; counted: the GUI
// thread's CPU time meanwhile, which must stay a small share of it.
void InspectorRefresh(benchmark::State& state)
{
    auto index = static_cast<int>(state.range(0));
    const auto& repo = repository(index);
    ::setenv("GIT_CEILING_DIRECTORIES", scratchBase().c_str(), 1);
    double guiSeconds = 0;
    for (auto _ : state) {
        FixedInspectedSession session({});
        auto model = InspectorModel::standard(&session, repo);
        bool finished = false;
        QObject::connect(model.get(), &InspectorModel::passFinished, [&] { finished = true; });
        double cpuStart = threadSeconds();
        auto start = std::chrono::steady_clock::now();
        model->start();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        guiSeconds += threadSeconds() - cpuStart;
        if (!model->changes() || model->changes()->total != fixtures[index].modified)
            state.SkipWithError("unexpected reading (a command over its time limit?)");
        model->stop();
    }
    state.counters["gui_cpu_ms"] = guiSeconds * 1000 / static_cast<double>(state.iterations());
}

// Argument: 0 for 10,000 modified files, 1 for the 100,000-file tree.
BENCHMARK(GitDirectly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(ChangesReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(InspectorRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5);

} // namespace
} // namespace zephra
