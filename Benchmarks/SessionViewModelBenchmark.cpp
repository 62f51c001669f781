// GUI-thread cost of a session view model per engine event, streaming into a
// session of 100 rows and into one of 10,000: a turn of 2,000 events (text and
// thinking deltas, tool calls and their results) applied through the model's
// batches. The ratio of the two per-event times should stay below 1.5: the
// cost of an event must not grow with the transcript.
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "LongSession.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace zephra {
namespace {

constexpr int textEvents = 1600;
constexpr int thinkingEvents = 300;
constexpr int toolCalls = 50;
constexpr int eventsPerTurn = textEvents + thinkingEvents + toolCalls * 2 + 1;

// A stored history of `rows` messages, and turns that stream a fixed script.
class StreamingDriver final : public AgentDriver {
public:
    explicit StreamingDriver(int rows)
        : m_rows(rows)
    {
    }
    std::vector<Message> history() override
    {
        std::vector<Message> messages;
        for (int i = 0; i < m_rows; ++i)
            messages.push_back(i % 2
                    ? Message { Role::assistant, { TextBlock { "resposta " + std::to_string(i) } }, std::nullopt }
                    : Message::user("pergunta " + std::to_string(i)));
        return messages;
    }
    AgentResult send(const std::string&, const EventHandler& onEvent, std::stop_token) override
    {
        for (int i = 0; i < thinkingEvents; ++i)
            onEvent(AgentEvent::thinking("pensando "));
        for (int call = 0; call < toolCalls; ++call) {
            auto id = "toolu_" + std::to_string(call);
            onEvent(AgentEvent::toolUse(id, "Read", JSONValue::object({ { "file_path", "/p/f.txt" } })));
            onEvent(AgentEvent::toolResult(id, ToolOutput("conteúdo", false)));
            for (int i = 0; i < textEvents / toolCalls; ++i)
                onEvent(AgentEvent::text("palavra "));
        }
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return {};
    }

private:
    int m_rows;
};

void spinUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void StreamIntoSession(benchmark::State& state)
{
    auto rows = static_cast<int>(state.range(0));
    SessionViewModel::Options options;
    options.batchPerFrame = false;
    SessionViewModel model(std::make_shared<StreamingDriver>(rows), ApprovalBroker::make(), nullptr, options);
    model.loadState();
    spinUntil([&] { return static_cast<int>(model.items().size()) >= rows; });
    for (auto _ : state) {
        // Only the GUI thread's share is timed: the worker's feeding is not.
        auto busy = std::chrono::steady_clock::duration {};
        model.submit("continue");
        while (model.isRunning()) {
            auto start = std::chrono::steady_clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            busy += std::chrono::steady_clock::now() - start;
            std::this_thread::yield();
        }
        state.SetIterationTime(std::chrono::duration<double>(busy).count());
        // Back to the stored rows, untimed, so every turn streams into a
        // session of the same length.
        auto changes = model.workspaceChanges();
        model.didRewind(true, RewindReport {});
        spinUntil([&] { return model.workspaceChanges() > changes; });
    }
    state.SetItemsProcessed(state.iterations() * eventsPerTurn);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(StreamIntoSession)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A turn of 300,000 text deltas fed as fast as the worker can: the GUI thread
// applies them at the frame rate (16 ms), so its busy share of the stream's
// wall time and its batches per second stay bounded however fast they come.
class FloodDriver final : public AgentDriver {
public:
    AgentResult send(const std::string&, const EventHandler& onEvent, std::stop_token) override
    {
        for (int i = 0; i < 300000; ++i)
            onEvent(AgentEvent::text("x"));
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return {};
    }
};

void FloodOfEvents(benchmark::State& state)
{
    for (auto _ : state) {
        SessionViewModel model(std::make_shared<FloodDriver>(), ApprovalBroker::make());
        int batches = 0;
        QObject::connect(&model, &SessionViewModel::itemsChanged, [&] { ++batches; });
        // The GUI thread's own CPU time: waiting for events costs none.
        double cpuStart = threadSeconds();
        auto start = std::chrono::steady_clock::now();
        model.submit("flood");
        while (model.isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["batches_per_second"] = batches / wall;
        state.counters["gui_busy_share"] = (threadSeconds() - cpuStart) / wall;
    }
}
BENCHMARK(FloodOfEvents)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same flood through the real engine: the recorded ~50 MB Anthropic
// stream (about 300,000 text deltas) from RecordingStreamServer, read by the
// Anthropic provider inside CodeEngine, its events through the bridge into the
// view model. Benchmarks/session_view_model.sh starts the server and sets
// ZEPHRA_ANTHROPIC_URL. The reply ends in tool calls: the stream is over once
// the engine acts on the first of them (an approval, a result or the turn's
// end); the turn is stopped there, untimed.
void EngineStream(benchmark::State& state)
{
    const char* url = std::getenv("ZEPHRA_ANTHROPIC_URL");
    if (!url) {
        state.SkipWithError("ZEPHRA_ANTHROPIC_URL is not set: run Benchmarks/session_view_model.sh");
        return;
    }
    auto scratch = std::filesystem::temp_directory_path() / ("zephra-flood-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch / "home");
    std::filesystem::create_directories(scratch / "project");
    CodeEngineHostFactory factory(CodeEngineHostFactory::Environment {
        .home = scratch / "home",
        .session = std::make_shared<HTTPClient>(),
        .credentialStore = [] { return std::make_shared<InMemorySecretStore>(); },
        .adjust = [](EngineConfiguration& configuration) { configuration.mcpInBackground = false; },
    });
    std::size_t textRows = 0;
    for (auto _ : state) {
        auto broker = ApprovalBroker::make();
        auto host = factory.start(SessionHostFactory::Request {
            .project = scratch / "project",
            .trustProject = true,
            .approvals = broker,
            .settings = ProviderSettings { CLIProvider::anthropic, "claude-sonnet-4-5", url },
            .apiKey = "bench",
        });
        {
            SessionViewModel model(host->driver(), broker);
            int batches = 0;
            QObject::connect(&model, &SessionViewModel::itemsChanged, [&] { ++batches; });
            auto streamed = [&] {
                if (model.pendingApproval() || !model.isRunning())
                    return true;
                for (const auto& item : model.items())
                    if (auto* call = item.toolCall(); call && call->status != ToolCallItem::Status::running)
                        return true;
                return false;
            };
            double cpuStart = threadSeconds();
            auto start = std::chrono::steady_clock::now();
            model.submit("flood");
            spinUntil(streamed);
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double busy = threadSeconds() - cpuStart;
            state.SetIterationTime(wall);
            state.counters["batches_per_second"] = batches / wall;
            state.counters["gui_busy_share"] = busy / wall;
            state.counters["gui_cpu_ms"] = busy * 1000;
            textRows = 0;
            for (const auto& item : model.items())
                if (std::holds_alternative<TranscriptItem::Assistant>(item.value))
                    ++textRows;
            state.counters["text_rows"] = static_cast<double>(textRows);
            model.stop();
            spinUntil([&] { return !model.isRunning(); });
        }
        host->shutdown();
    }
    std::filesystem::remove_all(scratch);
}
BENCHMARK(EngineStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Opening the long session of the session-store benchmark: the history read
// from the driver becomes rows off the GUI thread; the time until the rows are
// there, and the process's resident size then. The driver holds its own copy
// of the history, as an engine does; its share and the model's are told apart.
// Run it in a process of its own: what earlier benchmarks left resident counts.
class LongHistoryDriver final : public AgentDriver {
public:
    LongHistoryDriver()
    {
        for (std::size_t i = 0; i < benchmarks::longSessionMessages; ++i)
            m_messages.push_back(benchmarks::longSessionMessage(i));
    }
    AgentResult send(const std::string&, const EventHandler&, std::stop_token) override { return {}; }
    std::vector<Message> history() override { return m_messages; }

private:
    std::vector<Message> m_messages;
};

// A size line of /proc/self/status ("VmRSS", "VmHWM"), in MB.
double statusMegabytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return 0;
}

void OpenLongSession(benchmark::State& state)
{
    double before = statusMegabytes("VmRSS");
    auto driver = std::make_shared<LongHistoryDriver>();
    double unopened = statusMegabytes("VmRSS");
    double history = unopened - before;
    for (auto _ : state) {
        SessionViewModel model(driver, ApprovalBroker::make());
        auto start = std::chrono::steady_clock::now();
        model.loadState();
        spinUntil([&] { return !model.items().empty(); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        double ready = statusMegabytes("VmRSS");
        // The model gives what the history's copy freed back in the
        // background: the resident size once it has stopped falling (or 10 s).
        auto settleBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        double resident = ready;
        while (std::chrono::steady_clock::now() < settleBy) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            double now = statusMegabytes("VmRSS");
            bool settled = now < ready - 8 && now > resident - 1;
            resident = now;
            if (settled)
                break;
        }
        state.counters["rows"] = static_cast<double>(model.items().size());
        state.counters["ready_MB"] = ready;
        state.counters["resident_MB"] = resident;
        state.counters["history_MB"] = history;
        state.counters["model_MB"] = resident - unopened;
        state.counters["peak_MB"] = statusMegabytes("VmHWM");
    }
}
BENCHMARK(OpenLongSession)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zephra
