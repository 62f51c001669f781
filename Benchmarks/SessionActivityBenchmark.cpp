// The activity check the app runs every 0.4 s on the GUI thread, with 20 open
// sessions and a few chats: the time one check takes (budget: 0.5 ms).
#include "ZephraAppKit/Background/SessionActivity.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace zephra;

struct Conversation {
    std::string title;
    SessionAlertState state;
};

// Steady sessions (what almost every check sees), or a quarter of them
// changing state at every check (the busiest case: events and list changes).
void check(benchmark::State& state, bool churn)
{
    SessionActivity activity;
    int events = 0;
    activity.onEvent = [&](const ActivityEvent&) { ++events; };
    std::vector<Conversation> sessions(20);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        auto& session = sessions[i];
        session.title = "Sessão " + std::to_string(i) + " — refatorar o módulo de pagamentos";
        session.state = {i % 3 == 0 ? std::optional(SessionAttention {"A-" + std::to_string(i), SessionAttention::Approval {"Bash", "ls"}})
                                     : std::nullopt,
            i % 2 == 0};
        activity.watchCode("S-" + std::to_string(i), "/home/ana/projeto-" + std::to_string(i % 4),
            [&session] { return session.title; }, [&session] { return std::optional(session.state); });
    }
    std::vector<Conversation> chats(5);
    for (std::size_t i = 0; i < chats.size(); ++i)
        activity.watchChat("C-" + std::to_string(i), [&chat = chats[i]] { return chat.title; },
            [&chat = chats[i]] { return std::optional(chat.state); });

    std::size_t tick = 0;
    for (auto _ : state) {
        if (churn) {
            for (std::size_t i = tick % 4; i < sessions.size(); i += 4)
                sessions[i].state.running = !sessions[i].state.running;
        }
        activity.check(std::string("S-3"));
        ++tick;
    }
    benchmark::DoNotOptimize(events);
    state.counters["entries"] = double(activity.entries().size());
}

void steady(benchmark::State& state) { check(state, false); }
void churning(benchmark::State& state) { check(state, true); }

BENCHMARK(steady)->Unit(benchmark::kMicrosecond);
BENCHMARK(churning)->Unit(benchmark::kMicrosecond);

} // namespace
