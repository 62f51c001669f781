// The phone mirror's cost per model event while a turn streams into a session
// of 100 rows and into one of 10,000: each event (a text delta on the open
// reply) is followed by a sync, published to the stand-in sync service
// (Benchmarks/sync_mirror.sh starts it and passes ZEPHRA_SYNC_SERVICE). The
// time is the session thread's share, the mirror reading the session and
// working out what changed; the whole sync, with sealing and the service's
// round trip, is the "sync_ms" counter. The ratio of the two per-event times
// should stay below 1.5. "Converted whole" is the same stream for a session
// that does not tell which rows changed.
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraAppKit/Sync/SessionMirror.h"
#include "ZephraAppKit/Sync/TranscriptRowJournal.h"
#include "ZephraSync/HTTPSyncAPI.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncVault.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <cstdlib>
#include <optional>

namespace zephra {
namespace {

// The rows of a session as the view model keeps them, with or without the
// journal that tells the mirror which rows changed.
struct StreamedSession final : MirroredSession {
    TranscriptRows rows;
    std::optional<TranscriptRowJournal> journal;
    std::int64_t revision = 1;

    StreamedSession(int count, bool tracked)
    {
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0)
                rows.append({ TranscriptItem::User { UUID::random(), "pergunta " + std::to_string(i) } });
            else if (i % 3 == 1)
                rows.append({ TranscriptItem::Assistant { UUID::random(), std::string(400, 'r'), false } });
            else
                rows.append({ ToolCallItem { "toolu_" + std::to_string(i), "Read", "/p/f.txt",
                    ToolCallItem::Status::succeeded, std::string(2000, 'o') } });
        }
        rows.append({ TranscriptItem::Assistant { UUID::random(), "", true } });
        if (tracked)
            journal.emplace(&rows);
    }

    // One text delta, as the view model applies it.
    void stream(const std::string& delta)
    {
        rows.beginBatch();
        rows.edit(rows.items().size() - 1,
            [&](TranscriptItem& row) { std::get<TranscriptItem::Assistant>(row.value).text += delta; });
        rows.endBatch();
        ++revision;
    }

    const std::vector<TranscriptItem>& items() const override { return rows.items(); }
    std::optional<RowChanges> takeRowChanges() override
    {
        return journal ? std::optional(journal->take()) : std::nullopt;
    }
    std::optional<std::size_t> rowOf(const std::string& id) const override
    {
        const int row = rows.rowOf(id);
        return journal && row >= 0 ? std::optional(static_cast<std::size_t>(row)) : std::nullopt;
    }
    std::optional<std::int64_t> syncRevision() const override { return revision; }
    bool isRunning() const override { return true; }
    Date turnStartedAt() const override { return Date::fromUnixSeconds(1000); }
    std::optional<ApprovalRequest> pendingApproval() const override { return std::nullopt; }
    std::optional<QuestionRequest> pendingQuestion() const override { return std::nullopt; }
    std::vector<TodoItem> todos() const override { return {}; }
    PermissionMode permissionMode() const override { return PermissionMode::defaultMode; }
    void submit(const std::string&) override { }
    void selectModel(const std::string&) override { }
    void changeMode(PermissionMode) override { }
    void resolveApproval(bool, ApprovalScope) override { }
    void answerQuestion(const std::optional<std::map<std::string, std::string>>&) override { }
    void stop() override { }
};

std::shared_ptr<SyncAPI> serviceAPI()
{
    const char* url = std::getenv("ZEPHRA_SYNC_SERVICE");
    if (!url)
        return nullptr;
    return std::make_shared<HTTPSyncAPI>(URL::parse(url).value(), [](bool, std::stop_token) { return std::string("sync-token"); });
}

std::shared_ptr<SyncAccount> account(const std::shared_ptr<SyncAPI>& api)
{
    static std::shared_ptr<SyncAccount> made;
    if (!made) {
        made = std::make_shared<SyncAccount>(api, std::make_shared<MemorySyncVault>(), "acct-1",
            RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 10);
        made->setUpAsFirstDevice("Mac");
    }
    return made;
}

void stream(benchmark::State& state, bool tracked)
{
    const auto api = serviceAPI();
    if (!api) {
        state.SkipWithError("ZEPHRA_SYNC_SERVICE is not set (run Benchmarks/sync_mirror.sh)");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    auto session = std::make_shared<StreamedSession>(count, tracked);
    const std::string sessionID = UUID::random().upperText();
    std::chrono::steady_clock::duration busy {};
    const SessionMirror::Runner timed = [&](const std::function<void()>& call, std::stop_token) {
        const auto start = std::chrono::steady_clock::now();
        call();
        busy += std::chrono::steady_clock::now() - start;
    };
    SessionMirror mirror(session, sessionID, [] { return std::string("Sessão"); }, "proj",
        [] { return std::string("m1"); },
        std::make_shared<SessionPublisher>(account(api), api, sessionID, SessionCursor {}, RecordDirection::fromMac),
        [] { return std::vector<SyncModelChoice> { { "m1", "M1" } }; }, timed);
    mirror.sync(); // the first snapshot, untimed
    std::vector<double> syncs;
    for (auto _ : state) {
        busy = {};
        session->stream("palavra ");
        const auto start = std::chrono::steady_clock::now();
        mirror.sync();
        syncs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(std::chrono::duration<double>(busy).count());
    }
    std::nth_element(syncs.begin(), syncs.begin() + static_cast<std::ptrdiff_t>(syncs.size() / 2), syncs.end());
    state.counters["rows"] = count;
    state.counters["sync_ms"] = syncs.empty() ? 0 : syncs[syncs.size() / 2];
}

void StreamEventMirrored(benchmark::State& state) { stream(state, true); }
void StreamEventConvertedWhole(benchmark::State& state) { stream(state, false); }

BENCHMARK(StreamEventMirrored)->Arg(100)->Arg(10000)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamEventConvertedWhole)->Arg(100)->Arg(10000)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);

// From a streamed event to the service holding it, in a session of 10,000
// rows: a loop thread syncs every 0.3 s and reaches the session through the
// runner, as the controller's loop does; an event comes every 37 ms. The
// median and the 90th percentile are the counters.
void PublishLatency(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto api = serviceAPI();
    if (!api) {
        state.SkipWithError("ZEPHRA_SYNC_SERVICE is not set (run Benchmarks/sync_mirror.sh)");
        return;
    }
    constexpr int events = 200;
    constexpr auto period = std::chrono::milliseconds(300);
    constexpr auto spacing = std::chrono::milliseconds(37);
    for (auto _ : state) {
        auto session = std::make_shared<StreamedSession>(10000, true);
        std::mutex lock;
        std::condition_variable_any changed;
        std::deque<std::function<void()>> posted; // calls for the session's (this) thread
        std::vector<Clock::time_point> unsent, inFlight;
        std::vector<double> latencies;
        const SessionMirror::Runner onSession = [&](const std::function<void()>& call, std::stop_token stop) {
            bool ran = false;
            std::unique_lock guard(lock);
            posted.push_back([&] {
                call();
                std::lock_guard inner(lock);
                // Every event so far is in what this sync publishes.
                inFlight.insert(inFlight.end(), unsent.begin(), unsent.end());
                unsent.clear();
                ran = true;
                changed.notify_all();
            });
            changed.notify_all();
            if (!changed.wait(guard, stop, [&] { return ran; }))
                throw std::runtime_error("stopped");
        };
        const std::string sessionID = UUID::random().upperText();
        SessionMirror mirror(session, sessionID, [] { return std::string("Sessão"); }, "proj",
            [] { return std::string("m1"); },
            std::make_shared<SessionPublisher>(account(api), api, sessionID, SessionCursor {}, RecordDirection::fromMac),
            [] { return std::vector<SyncModelChoice> { { "m1", "M1" } }; }, onSession);
        bool primed = false; // the first snapshot is out
        std::jthread loop([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                try {
                    mirror.sync(stop);
                } catch (...) {
                    return;
                }
                std::unique_lock guard(lock);
                primed = true;
                const auto now = Clock::now();
                for (const auto at : inFlight)
                    latencies.push_back(std::chrono::duration<double, std::milli>(now - at).count());
                inFlight.clear();
                changed.notify_all();
                changed.wait_for(guard, stop, period, [] { return false; });
            }
        });
        const auto serve = [&](Clock::time_point until, const std::function<bool()>& done) {
            std::unique_lock guard(lock);
            while (!done() && Clock::now() < until) {
                changed.wait_until(guard, until, [&] { return !posted.empty() || done(); });
                while (!posted.empty()) {
                    auto call = std::move(posted.front());
                    posted.pop_front();
                    guard.unlock();
                    call();
                    guard.lock();
                }
            }
        };
        serve(Clock::now() + std::chrono::minutes(5), [&] { return primed; });
        {
            std::lock_guard guard(lock);
            inFlight.clear();
        }
        const auto start = Clock::now();
        for (int i = 0; i < events; ++i) {
            serve(start + spacing * i, [] { return false; });
            session->stream("palavra ");
            std::lock_guard guard(lock);
            unsent.push_back(Clock::now());
        }
        serve(Clock::now() + std::chrono::seconds(30), [&] { return latencies.size() >= static_cast<std::size_t>(events); });
        // A call the loop posted and gave up on is dropped unrun.
        loop.request_stop();
        loop.join();
        posted.clear();
        std::sort(latencies.begin(), latencies.end());
        state.counters["events"] = static_cast<double>(latencies.size());
        if (!latencies.empty()) {
            state.counters["median_ms"] = latencies[latencies.size() / 2];
            state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
        }
    }
}
BENCHMARK(PublishLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zephra

BENCHMARK_MAIN();
