#include "ZephraCodeKit/Agent/AgentLoop.h"

#include "ZephraCodeKit/Hooks/HookRunner.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

namespace zephra {

namespace {

constexpr std::string_view notRunText = "Not run: the user stopped the session.";

// The outputs of read-only runs, handed from their threads to the round in
// the order they finish.
class FinishedRuns {
public:
    void add(std::size_t index, ToolOutput output)
    {
        std::lock_guard lock(m_mutex);
        m_done.emplace_back(index, std::move(output));
        m_changed.notify_one();
    }
    std::pair<std::size_t, ToolOutput> next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_done.empty(); });
        auto finished = std::move(m_done.front());
        m_done.pop_front();
        return finished;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::size_t, ToolOutput>> m_done;
};

} // namespace

std::vector<AgentLoop::Execution> AgentLoop::executeTurn(const std::vector<Call>& calls, const std::string& request,
    const EventHandler& onEvent, const std::stop_token& token)
{
    const Execution notRun { ToolOutput::error(std::string(notRunText)), AgentStopReason::cancelled(), 0, {} };
    FinishedRuns finishedRuns;
    // Runs started and not yet collected.
    std::set<std::size_t> inFlight;
    std::map<std::size_t, Execution> settled;
    std::map<std::size_t, Cleared> cleared;
    std::map<std::size_t, ToolOutput> outputs;
    std::vector<Execution> results;
    results.reserve(calls.size());
    // Declared last: its end stops and joins the runs before the tables they report to go away.
    TaskScope runs({ .parent = token });

    // A started run is always collected, also after a stop: its thread has
    // the scope's token, so it ends as soon as its tool honours the stop.
    auto collectOne = [&] {
        auto finished = finishedRuns.next();
        outputs.emplace(finished.first, std::move(finished.second));
        inFlight.erase(finished.first);
    };
    // A call is reported only once every earlier call has been.
    auto reportInOrder = [&] {
        while (results.size() < calls.size()) {
            std::size_t k = results.size();
            Execution execution;
            if (auto it = settled.find(k); it != settled.end())
                execution = it->second;
            else if (cleared.contains(k) && outputs.contains(k))
                execution = finalize(cleared.at(k), outputs.at(k), token);
            else
                break;
            if (onEvent)
                onEvent(AgentEvent::toolResult(calls[k].id, execution.output));
            results.push_back(std::move(execution));
        }
    };

    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        bool readOnly = isReadOnlyCall(call.name);
        if (readOnly && inFlight.size() == maxConcurrentReadOnlyRuns)
            collectOne();
        if (!readOnly) {
            while (!inFlight.empty())
                collectOne();
            reportInOrder();
        }

        Preparation preparation = notRun;
        if (!token.stop_requested()) {
            try {
                preparation = prepare(call.name, call.input, request, token);
            } catch (const CancellationError&) {
                preparation = notRun;
            }
            // Whatever preparation decided, a stopped session runs nothing more.
            if (token.stop_requested())
                preparation = notRun;
        }

        if (auto* execution = std::get_if<Execution>(&preparation)) {
            settled.emplace(i, std::move(*execution));
        } else {
            Cleared& clearedCall = cleared.emplace(i, std::move(std::get<Cleared>(preparation))).first->second;
            // A lone last run has nothing to overlap with, so it runs here
            // rather than on a thread of its own; nothing else can be reported
            // while it runs.
            bool runsAlone = inFlight.empty() && i + 1 == calls.size();
            if (readOnly && !runsAlone) {
                inFlight.insert(i);
                runs.spawn([&finishedRuns, run = clearedCall, i](std::stop_token runToken) mutable {
                    ToolOutput output;
                    {
                        // The run's copy of the call is gone before the round hears of it.
                        Cleared local = std::move(run);
                        output = perform(local, runToken);
                    }
                    finishedRuns.add(i, std::move(output));
                });
            } else {
                outputs.emplace(i, perform(clearedCall, token));
            }
        }
        reportInOrder();
    }

    while (!inFlight.empty()) {
        collectOne();
        reportInOrder();
    }
    return results;
}

AgentLoop::Execution AgentLoop::finalize(const Cleared& cleared, const ToolOutput& output, const std::stop_token& token)
{
    Execution execution { output, std::nullopt, cleared.credits + output.creditsCharged, output.usage };
    if (!m_hooks)
        return execution;

    HookInput input = hookInput(output.isError ? HookEvent::postToolUseFailure : HookEvent::postToolUse);
    input.toolName = cleared.name;
    input.toolInput = cleared.input;
    input.toolResponse = JSONValue::object({ { "output", output.text }, { "is_error", output.isError } });
    HookOutcome outcome = m_hooks->run(input, token);

    for (const auto& context : outcome.additionalContext)
        execution.output.text += "\n\n" + context;
    if (outcome.blocked)
        execution.output.text += "\n\nHook feedback: " + outcome.blockReason.value_or("blocked");
    if (outcome.stopRequested)
        execution.stop = AgentStopReason::stoppedByHook(outcome.stopReason);
    return execution;
}

} // namespace zephra
