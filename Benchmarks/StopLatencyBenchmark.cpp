// How long a long call takes to end after its stop token fires, for the calls
// that used to ignore it: the folder walk, Grep over many files, Read deep
// into a huge file, Edit of the largest file it takes, the sandbox probe, a
// write to a child that does not read, a task scope full of waiting bodies and
// an agent loop's tool round waiting for its read-only runs. Each iteration
// starts the call, lets it get under way, requests the stop and times only the
// wait for the end.
#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Processes/SpawnedProcess.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/EditTool.h"
#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraCodeKit/Tools/GrepTool.h"
#include "ZephraCodeKit/Tools/ReadTool.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <benchmark/benchmark.h>

#include <atomic>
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

void GrepOverManyFiles(benchmark::State& state)
{
    auto root = workFolder() / "sources";
    if (!std::filesystem::exists(root)) {
        std::string line = "int value = compute(argument, other); // a line of ordinary source text\n";
        std::string content;
        while (content.size() < 64 * 1024)
            content += line;
        for (int a = 0; a < 40; ++a) {
            std::filesystem::create_directories(root / std::to_string(a));
            for (int b = 0; b < 50; ++b)
                std::ofstream(root / std::to_string(a) / (std::to_string(b) + ".cpp")) << content;
        }
    }
    ToolContext context(root, std::make_shared<ReadTracker>());
    auto input = JSONValue::object({ { "pattern", "never[0-9]+found" }, { "path", root.string() } });
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        started.count_down();
        for (;;)
            GrepTool().run(input, context, token);
    });
}

void EditTheLargestFile(benchmark::State& state)
{
    auto path = workFolder() / "large.txt";
    if (!std::filesystem::exists(path)) {
        std::string line(99, 'e');
        line += '\n';
        std::ofstream out(path);
        for (std::size_t written = 0; written + line.size() <= EditTool::largestFile; written += line.size())
            out << line;
    }
    ToolContext context(workFolder(), std::make_shared<ReadTracker>());
    context.readTracker->record(path.string(), ReadState::full);
    // Absent text: every run reads and searches the whole file, and changes nothing.
    auto input = JSONValue::object(
        { { "file_path", path.string() }, { "old_string", "absent" }, { "new_string", "present" } });
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        started.count_down();
        for (;;)
            EditTool().run(input, context, token);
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

// Answers every request with three calls of the waiting tool.
class ThreeWaitsModel final : public ModelProvider {
public:
    ModelEventStream stream(const ModelRequest&) const override
    {
        auto [sender, channel] = ModelEventStream::make();
        for (int i = 0; i < 3; ++i)
            sender.send(ModelEvent::toolUse("call_" + std::to_string(i), "Wait", JSONValue::object({})));
        sender.send(ModelEvent::stop(ModelStopReason::toolUse));
        sender.finish();
        return std::move(channel);
    }
};

// A read-only tool that runs until it is stopped; the third to start lets the
// stop come.
class WaitTool final : public AgentTool {
public:
    explicit WaitTool(std::function<void()> onStart)
        : m_onStart(std::move(onStart))
    {
    }
    std::string name() const override { return "Wait"; }
    std::string description() const override { return "Waits until stopped."; }
    JSONValue inputSchema() const override { return JSONValue::object({ { "type", "object" } }); }
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue&, const ToolContext&, std::stop_token token) const override
    {
        m_onStart();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, token, [] { return false; });
        throw CancellationError();
    }

private:
    std::function<void()> m_onStart;
};

void ToolRoundOfWaitingRuns(benchmark::State& state)
{
    auto project = workFolder() / "project";
    std::filesystem::create_directories(project);
    runIterations(state, [&](std::stop_token token, std::latch& started) {
        std::atomic<int> running { 0 };
        auto onStart = [&] {
            if (++running == 3)
                started.count_down();
        };
        AgentLoop loop(AgentLoop::Configuration {
            .provider = std::make_shared<ThreeWaitsModel>(),
            .tools = { std::make_shared<WaitTool>(onStart) },
            .permissions = PermissionEngine({}, PermissionMode::bypassPermissions, project.string(), {}, project.string()),
            .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
            .context = ToolContext(project),
            .maxTurns = 10,
            .sessionID = "stop-latency",
            .transcriptPath = (project / "session.jsonl").string(),
        });
        loop.run("go", {}, {}, token);
    });
}

} // namespace

BENCHMARK(FolderWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(GrepOverManyFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ReadDeepIntoAHugeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(EditTheLargestFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SandboxProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(WriteToAChildThatDoesNotRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ScopeOfWaitingBodies)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ToolRoundOfWaitingRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
