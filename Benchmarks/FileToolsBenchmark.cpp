// Grep and Glob on a real tree, for side-by-side runs with ripgrep, fd and
// find (Benchmarks/file_tools.sh). The tree is ZEPHRA_BENCH_ROOT, by default
// /usr/include; ZEPHRA_BENCH_PATTERNS holds the Grep patterns, one per line;
// ZEPHRA_BENCH_ONLY names the one benchmark to register (names hold regular
// expressions, which make poor filters). The Glob tool as a whole process is
// GlobToolCommand.

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/GlobTool.h"
#include "ZephraCodeKit/Tools/GrepTool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace zephra;

namespace {

std::string root()
{
    const char* value = std::getenv("ZEPHRA_BENCH_ROOT");
    return value && *value ? value : "/usr/include";
}

std::vector<std::string> patterns()
{
    const char* value = std::getenv("ZEPHRA_BENCH_PATTERNS");
    std::vector<std::string> result;
    if (!value || !*value)
        return { "PATH_MAX", "struct\\s+\\w+\\s*\\{", "\\bint\\b" };
    std::istringstream lines(value);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            result.push_back(line);
    }
    return result;
}

void grep(benchmark::State& state, std::string pattern, std::string mode, std::size_t workers)
{
    ToolContext context(root());
    GrepTool tool(workers);
    // No head limit, like the peers, so every file is searched.
    auto input = JSONValue::object({ { "pattern", pattern }, { "path", root() }, { "output_mode", mode },
        { "head_limit", 1e15 } });
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto output = tool.run(input, context, {});
        bytes = output.text.size();
        benchmark::DoNotOptimize(output);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

void glob(benchmark::State& state, std::string pattern)
{
    ToolContext context(root());
    GlobTool tool;
    auto input = JSONValue::object({ { "pattern", pattern }, { "path", root() } });
    for (auto _ : state) {
        auto output = tool.run(input, context, {});
        benchmark::DoNotOptimize(output);
    }
}

} // namespace

bool wanted(const std::string& name)
{
    const char* only = std::getenv("ZEPHRA_BENCH_ONLY");
    return !only || !*only || name == only;
}

int main(int argc, char** argv)
{
    for (const auto& pattern : patterns()) {
        for (const char* mode : { "files_with_matches", "content", "count" }) {
            for (std::size_t workers : { std::size_t(1), GrepTool::defaultWorkers() }) {
                auto name = "Grep/" + std::string(mode) + "/workers:" + std::to_string(workers) + "/" + pattern;
                if (wanted(name))
                    benchmark::RegisterBenchmark(name.c_str(), grep, pattern, mode, workers)->Unit(benchmark::kMillisecond)->UseRealTime();
            }
        }
    }
    if (wanted("Glob/**/*.h"))
        benchmark::RegisterBenchmark("Glob/**/*.h", glob, std::string("**/*.h"))->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
