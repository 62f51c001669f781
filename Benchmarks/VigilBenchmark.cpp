// The reporter's costs on the app's own threads: appending a log line while
// the app streams (against fprintf to a file, the usual reference) and
// installing the crash handler at start-up. Appends report their 95th
// percentile as the counter p95_ns.
#include "VigilKit/CrashHandler.h"
#include "VigilKit/LogBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

const char* const typicalLine = "http GET /api/v1/agent/account 200 134 ms";

template<typename Append>
void measure(benchmark::State& state, Append&& append)
{
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        append();
        auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ns"] = samples[samples.size() / 2];
        state.counters["p95_ns"] = samples[samples.size() * 95 / 100];
    }
}

void LogBufferAppend(benchmark::State& state)
{
    zephra::LogBuffer logs(500, std::nullopt);
    measure(state, [&] { logs.append(typicalLine); });
}
BENCHMARK(LogBufferAppend);

void FprintfToAFile(benchmark::State& state)
{
    auto path = std::filesystem::temp_directory_path() / ("vigil-bench-" + std::to_string(getpid()) + ".log");
    FILE* file = std::fopen(path.c_str(), "w");
    measure(state, [&] { std::fprintf(file, "%s\n", typicalLine); });
    std::fclose(file);
    std::filesystem::remove(path);
}
BENCHMARK(FprintfToAFile);

void CrashHandlerInstall(benchmark::State& state)
{
    auto folder = std::filesystem::temp_directory_path() / ("vigil-bench-crashes-" + std::to_string(getpid()));
    zephra::CrashHandler::Identity identity { "VigilBenchmark", "org.zephraone.bench", "1.0", "1", "Linux" };
    for (auto _ : state) {
        zephra::CrashHandler::install(folder, identity);
        state.PauseTiming();
        zephra::CrashHandler::uninstall();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(CrashHandlerInstall)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
