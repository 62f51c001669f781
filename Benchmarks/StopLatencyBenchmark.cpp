// How long a long call takes to end after its stop token fires, for the calls
// that used to ignore it: the folder walk, Read deep into a huge file, the
// sandbox probe, a write to a child that does not read, and a task scope full
// of waiting bodies. Each iteration starts the call, lets it get under way,
// requests the stop and times only the wait for the end.
#include "ZephraCodeKit/Processes/SpawnedProcess.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/FileWalker.h"
#include "ZephraCodeKit/Tools/ReadTool.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace zephra;
using Clock = std::chrono::steady_clock;

std::filesystem::path workFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::current_path() / "zephra-stop-latency";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Starts `call`, waits `lead` once `started` has been counted down by it,
// stops it and returns the seconds until it ended.
double stopLatency(const std::function<void(std::stop_token, std::latch&)>& call, std::chrono::milliseconds lead)
{
    std::latch started(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    TaskScope scope;
    scope.spawn([&](std::stop_token token) {
        try {
            call(token, started);
        } catch (...) {
        }
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    started.wait();
    std::this_thread::sleep_for(lead);
    auto stopAt = Clock::now();
    scope.requestStop();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended; });
    return std::chrono::duration<double>(Clock::now() - stopAt).count();
}

void runIterations(benchmark::State& state, const std::function<void(std::stop_token, std::latch&)>& call,
    std::chrono::milliseconds lead = std::chrono::milliseconds(20))
{
    for (auto _ : state)
        state.SetIterationTime(stopLatency(call, lead));
}

void FolderWalk(benchmark::State& state)
{
    auto root = workFolder() / "tree";
    if (!std::filesystem::exists(root)) {
        for (int a = 0; a < 200; ++a) {
            for (int b = 0; b < 50; ++b)
                std::filesystem::create_directories(root / std::to_string(a) / std::to_string(b));
        }
    }
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        started.count_down();
        // Walked again and again until stopped.
        for (;;)
            FileWalker::walk(root, {}, {}, [](const FileWalker::Entry&) { return true; }, token);
    });
}

void ReadDeepIntoAHugeFile(benchmark::State& state)
{
    auto path = workFolder() / "huge.txt";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(1) << 38) != 0)
            return state.SkipWithError("cannot make the sparse file");
        ::close(fd);
    }
    ToolContext context(workFolder(), std::make_shared<ReadTracker>());
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        started.count_down();
        ReadTool().run(JSONValue::object({ { "file_path", path.string() }, { "offset", 1 }, { "limit", 1 } }), context,
            token);
    });
}

void SandboxProbe(benchmark::State& state)
{
    auto runner = workFolder() / "hanging-bwrap";
    std::ofstream(runner) << "#!/bin/sh\nexec sleep 120\n";
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    SandboxPolicy policy;
    policy.executable = runner.string();
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        started.count_down();
        policy.isAvailable(token);
    });
}

void WriteToAChildThatDoesNotRead(benchmark::State& state)
{
    ProcessEnvironment environment { { "PATH", "/usr/bin:/bin" } };
    std::string bytes(1 << 20, 'x');
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        SpawnedProcess child("/bin/sleep", { "120" }, workFolder(), environment);
        started.count_down();
        child.write(bytes, token);
    });
}

void ScopeOfWaitingBodies(benchmark::State& state)
{
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        TaskScope scope({ .parent = token });
        for (int i = 0; i < 8; ++i) {
            scope.spawn([](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, stop, [] { return false; });
            });
        }
        started.count_down();
        scope.wait();
    });
}

} // namespace

BENCHMARK(FolderWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ReadDeepIntoAHugeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SandboxProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(WriteToAChildThatDoesNotRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ScopeOfWaitingBodies)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
