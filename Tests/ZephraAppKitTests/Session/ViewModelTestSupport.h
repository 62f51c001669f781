/*
 * Test doubles for driving a session view model. DriverGate holds a driver call until the test
 * opens it, and it counts how many calls have reached it. ScriptedDriver answers through lambdas
 * and lists that the test sets, and it records each call as a "verb:argument" string. One mutex
 * guards the call log and the history, due and scheduled lists, so a test can read them while
 * driver calls are running. quickOptions cuts every poll and tick interval to one millisecond and
 * turns off per-frame batching.
 */
#pragma once

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/SessionViewModel.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra::testing {

// A gate a driver's call waits on until the test opens it.
class DriverGate {
public:
    // The gate stays open once opened: every later wait returns true at once, and nothing closes
    // it again.
    void open()
    {
        std::scoped_lock lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False when the token fired first.
    bool wait(std::stop_token token)
    {
        // The count goes up before blocking, and waiters are notified, so a test that polls
        // waiting() knows a call has reached the gate before the test opens it.
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        // This wait returns the predicate's value: true once open() has run, false if stop was
        // requested while the gate was still shut.
        return m_changed.wait(lock, token, [&] { return m_open; });
    }
    // Counts every call that has ever entered wait(), including those that have since returned,
    // because the count is never lowered.
    int waiting()
    {
        std::scoped_lock lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// A driver whose turns and answers a test writes; it records what it is asked.
class ScriptedDriver final : public AgentDriver {
public:
    using Turn = std::function<AgentResult(const std::string& text, const EventHandler& onEvent, std::stop_token)>;

    // By default a turn reports a completed finish through the handler and returns an empty
    // result, so a send with no script ends at once.
    Turn turn = [](const std::string&, const EventHandler& onEvent, std::stop_token) {
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return AgentResult {};
    };
    // Handed out once by takeDueScheduledPrompts; setDue refills it under the lock.
    std::vector<Scheduler::Task> due;
    std::vector<Scheduler::Task> scheduled;
    // When left empty, checkJobs answers nullopt after recording the call.
    std::function<std::optional<ToolOutput>(const std::string&, const JSONValue&)> jobs;
    std::vector<Message> stored; // the history a load reads

    std::vector<Message> history() override
    {
        std::scoped_lock lock(m_mutex);
        return stored;
    }
    AgentResult send(const std::string& text, const EventHandler& onEvent, std::stop_token token) override
    {
        // The call is recorded before the turn runs, so it shows in calls() even while the turn is
        // still blocked, for example on a DriverGate.
        record("send:" + text);
        return turn(text, onEvent, token);
    }
    AgentResult sendWake(const std::string& text, const EventHandler& onEvent, std::stop_token token) override
    {
        record("wake:" + text);
        return turn(text, onEvent, token);
    }
    void setPermissionMode(PermissionMode mode) override
    {
        record("mode:" + std::string(toText(mode)));
    }
    std::vector<Scheduler::Task> takeDueScheduledPrompts() override
    {
        std::scoped_lock lock(m_mutex);
        // Swaps in an empty list, so a second call gets nothing until setDue fills it again.
        return std::exchange(due, {});
    }
    void restoreScheduledPrompts(const std::vector<Scheduler::Task>& tasks) override
    {
        std::scoped_lock lock(m_mutex);
        // Only records one "restore:" entry per task id; due and scheduled stay unchanged.
        for (const auto& task : tasks)
            m_calls.push_back("restore:" + task.id);
    }
    std::vector<std::string> suggestFiles(const std::string& query, std::size_t limit) override
    {
        // Returns the same two paths whatever the query and limit are; only the recorded string
        // shows what was asked.
        record("files:" + query + ":" + std::to_string(limit));
        return { "Sources/App/main.cpp", "README.md" };
    }
    std::vector<SlashCommandInfo> slashCommands() override
    {
        // One command has an argument hint and one has none, so both forms of a slash command can
        // be tested.
        return { SlashCommandInfo { "deploy", "Publicar", std::string("<ambiente>") },
            SlashCommandInfo { "atalho", "Antes de new", std::nullopt } };
    }
    std::vector<Scheduler::Task> scheduledTasks() override
    {
        std::scoped_lock lock(m_mutex);
        return scheduled;
    }
    std::optional<ToolOutput> checkJobs(const std::string& tool, const JSONValue& input, std::stop_token) override
    {
        record("jobs:" + tool);
        return jobs ? jobs(tool, input) : std::nullopt;
    }

    std::vector<std::string> calls()
    {
        std::scoped_lock lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can read it while the driver keeps
        // recording.
        return m_calls;
    }
    void setDue(std::vector<Scheduler::Task> tasks)
    {
        std::scoped_lock lock(m_mutex);
        due = std::move(tasks);
    }

private:
    void record(std::string call)
    {
        std::scoped_lock lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Fast loops for tests: nothing waits longer than a millisecond.
inline SessionViewModel::Options quickOptions()
{
    // The other options keep their defaults; only batching and the three polling intervals change.
    SessionViewModel::Options options;
    options.batchPerFrame = false;
    options.backgroundPollInterval = std::chrono::milliseconds(1);
    options.mediaPollInterval = std::chrono::milliseconds(1);
    options.scheduleTickInterval = std::chrono::milliseconds(1);
    return options;
}

// What a row shows, without its generated id and times: rows of two runs of
// the same conversation compare equal.
std::string shown(const TranscriptItem& item);
std::vector<std::string> shown(const std::vector<TranscriptItem>& items);

} // namespace zephra::testing
