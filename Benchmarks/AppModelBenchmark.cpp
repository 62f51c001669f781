// The app model's launch with 200 projects and 5,000 stored sessions: the
// model is made (stored state restored, first sidebar built) and every
// project's sessions are listed and grouped, until the sidebar is ready.
// Reported: the GUI thread's CPU time for it (the listing runs on the model's
// worker) and the wall time, beside the floor: the session store listing the
// same 200 folders itself, on one thread.
#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace zephra {
namespace {

namespace fs = std::filesystem;

constexpr int projectCount = 200;
constexpr int sessionsPerProject = 25;

struct Layout {
    fs::path base = fs::temp_directory_path() / ("zephra-appmodel-bench-" + std::to_string(::getpid()));
    fs::path home = base / "home";
    fs::path support = base / "support";
    fs::path root = home / ".zephra" / "projects";
    std::vector<fs::path> projects;
    JSONObject preferences;

    Layout()
    {
        JSONValue::Array recent;
        for (int p = 0; p < projectCount; ++p) {
            auto project = base / "projects" / ("project-" + std::to_string(p));
            fs::create_directories(project);
            projects.push_back(project);
            recent.emplace_back(project.string());
            SessionStore store(root, project);
            for (int s = 0; s < sessionsPerProject; ++s) {
                auto id = store.create();
                store.append({ Message::user("Pergunta " + std::to_string(s) + " do projeto " + std::to_string(p)),
                                 Message::user("Mais uma linha") },
                    id);
            }
        }
        preferences.set("recentProjects", JSONValue(std::move(recent)));
        fs::create_directories(support);
    }
    ~Layout()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

const Layout& layout()
{
    static const Layout made;
    return made;
}

double threadSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void AppModelSidebarReady(benchmark::State& state)
{
    const auto& folders = layout();
    double guiSeconds = 0;
    std::size_t sessions = 0;
    for (auto _ : state) {
        auto wallStart = std::chrono::steady_clock::now();
        auto cpuStart = threadSeconds();
        auto defaults = PreferencesStore::inMemory(folders.preferences);
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<ProviderSettingsStore>(defaults, std::make_shared<InMemorySecretStore>());
        dependencies.trust = std::make_shared<TrustedFolders>(defaults);
        dependencies.defaults = defaults;
        dependencies.scratchDirectory = folders.support / "Workspace";
        dependencies.catalog = std::make_shared<StoreSessionCatalog>(folders.root);
        dependencies.requiresAccount = false;
        dependencies.home = folders.home;
        dependencies.support = folders.support;
        AppModel model(std::move(dependencies));
        bool ready = false;
        model.refreshSidebar(std::nullopt, [&] { ready = true; });
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        guiSeconds += threadSeconds() - cpuStart;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
        sessions = 0;
        for (const auto& group : model.sidebarGroups())
            sessions += group.sessions.size();
    }
    state.counters["gui_cpu_ms"] = benchmark::Counter(guiSeconds * 1000 / static_cast<double>(state.iterations()));
    state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(AppModelSidebarReady)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void SessionStoreListingFloor(benchmark::State& state)
{
    const auto& folders = layout();
    std::size_t sessions = 0;
    for (auto _ : state) {
        sessions = 0;
        for (const auto& project : folders.projects)
            sessions += SessionStore(folders.root, project).list().size();
        benchmark::DoNotOptimize(sessions);
    }
    state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(SessionStoreListingFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace zephra
