// The round trip of `true`: bash itself, through the process runner, through
// the Bash tool without and with the sandbox, and bubblewrap alone with the
// sandboxed call's arguments, side by side; the last two again in a
// repository of 1,000 folders with a nested clone, and there our own part
// of the call alone: the sandbox's arguments.
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tools/BashTool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace zephra;

std::filesystem::path projectFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / "zephra-shell-benchmark";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// A repository with 1,000 folders (10 × 100) and a nested clone: the sandbox
// looks through the tree for repositories before every command.
std::filesystem::path repositoryFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / "zephra-shell-benchmark-repository";
        std::filesystem::remove_all(path);
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 100; ++j)
                std::filesystem::create_directories(path / ("d" + std::to_string(i)) / ("e" + std::to_string(j)));
        }
        for (const auto& repository : { path, path / "d3" / "clone" }) {
            auto result = ProcessRunner::run({ .executable = "/usr/bin/git",
                .arguments = { "init", "-q", repository.string() }, .directory = "/",
                .environment = { { "PATH", "/usr/bin:/bin" } }, .timeout = 30 });
            if (result.exitCode != 0)
                throw std::runtime_error("git init failed");
        }
        // A session's repository is older than the few seconds in which the
        // sandbox does not trust a folder's stamps; one made just now would
        // be read in full at every command of the measurement.
        std::this_thread::sleep_for(std::chrono::seconds(NestedRepositories::settleTime + 1));
        return path;
    }();
    return folder;
}

// The processor time of the children waited for so far (bubblewrap, bash).
double childrenCPUMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto milliseconds = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

// Reports the children's processor time per iteration of the loop it spans.
class ChildrenCPU {
public:
    explicit ChildrenCPU(benchmark::State& state)
        : m_state(state)
        , m_before(childrenCPUMilliseconds())
    {
    }
    ~ChildrenCPU()
    {
        if (m_state.iterations() > 0)
            m_state.counters["children_cpu_ms"]
                = (childrenCPUMilliseconds() - m_before) / static_cast<double>(m_state.iterations());
    }

private:
    benchmark::State& m_state;
    double m_before;
};

// The reference: spawn bash and wait for it, nothing else.
void BashItself(benchmark::State& state)
{
    char bash[] = "/bin/bash";
    char dashC[] = "-c";
    char command[] = "true";
    char* arguments[] = { bash, dashC, command, nullptr };
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, bash, nullptr, nullptr, arguments, environ) != 0)
            throw std::runtime_error("spawn failed");
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void ThroughProcessRunner(benchmark::State& state)
{
    ProcessRunner::Options options;
    options.executable = "/bin/bash";
    options.arguments = { "-c", "true" };
    options.directory = projectFolder();
    options.environment = SpawnSupport::currentEnvironment();
    options.terminateGrace = 2;
    for (auto _ : state) {
        auto result = ProcessRunner::run(options);
        if (result.exitCode != 0)
            state.SkipWithError("bash failed");
    }
}

void ThroughBashTool(benchmark::State& state, bool sandboxed, const std::filesystem::path& project = projectFolder())
{
    BashTool tool;
    ToolContext context(project);
    if (sandboxed) {
        auto policy = SandboxPolicy::make(project, getenv("HOME") ? getenv("HOME") : "/root", SandboxConfig {}, {});
        if (!policy.isAvailable()) {
            state.SkipWithError("bubblewrap cannot run here");
            return;
        }
        context.sandbox = std::make_shared<const SandboxPolicy>(policy);
    }
    auto input = JSONValue::object({ { "command", "true" } });
    ChildrenCPU children(state);
    for (auto _ : state) {
        auto output = tool.run(input, context, {});
        if (output.isError)
            state.SkipWithError(output.text.c_str());
    }
}

// The floor of the sandboxed call: bubblewrap started directly with the very
// arguments (mounts, namespaces, filter) the Bash tool's call renders, running
// bash -c true, and waited for. Nothing of ours runs per iteration.
void BareBubblewrapIn(benchmark::State& state, const std::filesystem::path& project)
{
    auto policy = SandboxPolicy::make(project, getenv("HOME") ? getenv("HOME") : "/root", SandboxConfig {}, {});
    if (!policy.isAvailable()) {
        state.SkipWithError("bubblewrap cannot run here");
        return;
    }
    auto wrapped = policy.wrap("/bin/bash", { "-c", "true" }, {});
    std::vector<std::string> strings { wrapped.executable };
    strings.insert(strings.end(), wrapped.arguments.begin(), wrapped.arguments.end());
    std::vector<char*> arguments;
    for (auto& text : strings)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    ChildrenCPU children(state);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const auto& file : wrapped.inheritedFiles)
            posix_spawn_file_actions_addopen(&actions, file.descriptor, file.path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, project.c_str());
        pid_t pid = 0;
        if (posix_spawn(&pid, wrapped.executable.c_str(), &actions, nullptr, arguments.data(), environ) != 0)
            throw std::runtime_error("spawn failed");
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        if (status != 0)
            state.SkipWithError("bubblewrap failed");
    }
}

// Our own part of a sandboxed call in the repository: the bubblewrap
// arguments, with the walk for nested repositories kept between calls as in
// a session, and with a fresh walk at every call.
void SandboxArgumentsIn(benchmark::State& state, bool freshWalk)
{
    auto policy = SandboxPolicy::make(repositoryFolder(), getenv("HOME") ? getenv("HOME") : "/root", SandboxConfig {}, {});
    for (auto _ : state) {
        if (freshWalk)
            policy.nestedRepositories = std::make_shared<NestedRepositories>();
        auto wrapped = policy.wrap("/bin/bash", { "-c", "true" }, {});
        benchmark::DoNotOptimize(wrapped.arguments.data());
    }
}

void SandboxArgumentsInARepository(benchmark::State& state)
{
    SandboxArgumentsIn(state, false);
}

void SandboxArgumentsInARepositoryWalkedAfresh(benchmark::State& state)
{
    SandboxArgumentsIn(state, true);
}

void BareBubblewrap(benchmark::State& state)
{
    BareBubblewrapIn(state, projectFolder());
}

void BareBubblewrapInARepository(benchmark::State& state)
{
    BareBubblewrapIn(state, repositoryFolder());
}

void BashToolWithSandboxInARepository(benchmark::State& state)
{
    ThroughBashTool(state, true, repositoryFolder());
}

void BashToolWithoutSandbox(benchmark::State& state)
{
    ThroughBashTool(state, false);
}

void BashToolWithSandbox(benchmark::State& state)
{
    ThroughBashTool(state, true);
}

} // namespace

BENCHMARK(BashItself)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ThroughProcessRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BashToolWithoutSandbox)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BareBubblewrap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BashToolWithSandbox)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BareBubblewrapInARepository)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BashToolWithSandboxInARepository)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(SandboxArgumentsInARepository)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(SandboxArgumentsInARepositoryWalkedAfresh)->Unit(benchmark::kMicrosecond)->MinTime(1);

BENCHMARK_MAIN();
