// From "@" to the composer's rows for a project of 100,000 files: the
// engine's own file suggestion call (the floor), beside the composer's
// lookup, which asks that call on its own thread and answers on the GUI
// thread. The ratio of the two should stay at or below 1.3.
#include "ZephraAppKit/Session/ComposerSuggestions.h"
#include "ZephraCodeKit/Engine/FileSuggestions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace zephra {
namespace {

constexpr int fileCount = 100'000;

// 100 folders of 10 folders of 100 files, made once.
const std::filesystem::path& project()
{
    static QTemporaryDir dir;
    static const std::filesystem::path root = [] {
        std::filesystem::path root = dir.path().toStdString();
        int made = 0;
        for (int a = 0; a < 100; ++a)
            for (int b = 0; b < 10; ++b) {
                auto folder = root / ("pacote" + std::to_string(a)) / ("modulo" + std::to_string(b));
                std::filesystem::create_directories(folder);
                for (int c = 0; c < fileCount / 1000; ++c, ++made)
                    std::ofstream(folder / ("arquivo" + std::to_string(c) + (c % 7 ? ".cpp" : "_main.h")));
            }
        return root;
    }();
    return root;
}

void EngineSuggestFiles(benchmark::State& state)
{
    const auto& root = project();
    for (auto _ : state)
        benchmark::DoNotOptimize(FileSuggestions::suggest(root, "main", ComposerSuggestions::fileLimit));
}
BENCHMARK(EngineSuggestFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void ComposerLookUp(benchmark::State& state)
{
    const auto& root = project();
    ComposerSuggestions suggestions([root](const std::string& query, std::size_t limit, std::stop_token) {
        return FileSuggestions::suggest(root, query, limit);
    });
    for (auto _ : state) {
        bool answered = false;
        QObject::connect(&suggestions, &ComposerSuggestions::answered, &suggestions,
            [&answered] { answered = true; }, Qt::SingleShotConnection);
        suggestions.lookUp("veja @main", "refresh");
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(ComposerLookUp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace zephra
