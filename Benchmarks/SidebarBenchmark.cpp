// A search keystroke in a sidebar of 5,000 sessions (200 projects of 25):
// the query is written, the app model filters and groups again, and the
// sidebar's keyed list applies the change row by row. Reported: the GUI
// thread's CPU time per keystroke (everything here runs on it), for typing
// a word letter by letter and for clearing a query that matched every
// session (the whole list comes back). The list view draws only the rows on
// screen, so its share does not grow with the list.
#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraAppKit/Sidebar/SidebarModel.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace zephra {
namespace {

namespace fs = std::filesystem;

constexpr int projectCount = 200;
constexpr int sessionsPerProject = 25;

struct Sidebar {
    fs::path base = fs::temp_directory_path() / ("zephra-sidebar-bench-" + std::to_string(::getpid()));
    fs::path root = base / "home" / ".zephra" / "projects";
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SidebarModel> sidebar;

    Sidebar()
    {
        JSONValue::Array recent;
        const char* words[] = { "Corrigir o login", "Revisão do checkout", "Configuração do módulo", "Plano de migração",
            "Testes de integração" };
        for (int p = 0; p < projectCount; ++p) {
            auto project = base / "projects" / ("project-" + std::to_string(p));
            fs::create_directories(project);
            recent.emplace_back(project.string());
            SessionStore store(root, project);
            for (int s = 0; s < sessionsPerProject; ++s)
                store.append({ Message::user(std::string(words[s % 5]) + " " + std::to_string(p) + "." + std::to_string(s)) },
                    store.create());
        }
        JSONObject preferences;
        preferences.set("recentProjects", JSONValue(std::move(recent)));
        auto defaults = PreferencesStore::inMemory(preferences);
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<ProviderSettingsStore>(defaults, std::make_shared<InMemorySecretStore>());
        dependencies.trust = std::make_shared<TrustedFolders>(defaults);
        dependencies.defaults = defaults;
        dependencies.scratchDirectory = base / "support" / "Workspace";
        dependencies.catalog = std::make_shared<StoreSessionCatalog>(root);
        dependencies.requiresAccount = false;
        dependencies.home = base / "home";
        dependencies.support = base / "support";
        model = std::make_unique<AppModel>(std::move(dependencies));
        bool ready = false;
        model->refreshSidebar(std::nullopt, [&] { ready = true; });
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        sidebar = std::make_unique<SidebarModel>();
        sidebar->setAppModel(model.get());
    }
    ~Sidebar()
    {
        sidebar.reset();
        model.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

Sidebar& sidebar()
{
    static Sidebar made;
    return made;
}

double threadSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Types "revisao" one letter at a time, then erases it the same way.
void SidebarSearchKeystroke(benchmark::State& state)
{
    auto& made = sidebar();
    const std::string word = "revisao";
    std::vector<std::string> steps;
    for (std::size_t length = 1; length <= word.size(); ++length)
        steps.push_back(word.substr(0, length));
    for (std::size_t length = word.size(); length-- > 0;)
        steps.push_back(word.substr(0, length));
    std::size_t step = 0;
    double worst = 0;
    for (auto _ : state) {
        auto start = threadSeconds();
        made.sidebar->setQuery(steps[step++ % steps.size()]);
        auto spent = threadSeconds() - start;
        worst = std::max(worst, spent);
        state.SetIterationTime(spent);
    }
    made.sidebar->setQuery("");
    state.counters["rows"] = static_cast<double>(made.sidebar->rows()->count());
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(SidebarSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A query that keeps every session (all 5,000 listed, expanded), then its
// clearing, which folds every block back to its five newest.
void SidebarSearchEverythingAndBack(benchmark::State& state)
{
    auto& made = sidebar();
    bool all = false;
    double worst = 0;
    std::size_t widest = 0;
    for (auto _ : state) {
        all = !all;
        auto start = threadSeconds();
        made.sidebar->setQuery(all ? "o" : "");
        auto spent = threadSeconds() - start;
        worst = std::max(worst, spent);
        widest = std::max(widest, static_cast<std::size_t>(made.sidebar->rows()->count()));
        state.SetIterationTime(spent);
    }
    made.sidebar->setQuery("");
    state.counters["widest_rows"] = static_cast<double>(widest);
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(SidebarSearchEverythingAndBack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The app model's share of the same keystrokes: the sidebar is detached, so
// only filtering and grouping the blocks is timed. The sidebar's share is the
// difference from the benchmark above.
void AppModelSearchEverythingAndBack(benchmark::State& state)
{
    auto& made = sidebar();
    made.sidebar->setAppModel(nullptr);
    bool all = false;
    double worst = 0;
    for (auto _ : state) {
        all = !all;
        auto start = threadSeconds();
        made.model->setSidebarQuery(all ? "o" : "");
        auto spent = threadSeconds() - start;
        worst = std::max(worst, spent);
        state.SetIterationTime(spent);
    }
    made.model->setSidebarQuery("");
    made.sidebar->setAppModel(made.model.get());
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(AppModelSearchEverythingAndBack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace zephra
