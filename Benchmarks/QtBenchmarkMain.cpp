// The main of the benchmarks whose code needs a Qt application object (queued
// calls, timers, local event loops): Google Benchmark's own, with one. The
// benchmark's context header already shows the machine's load.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
