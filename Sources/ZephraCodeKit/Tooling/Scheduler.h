#pragma once

#include "ZephraCodeKit/Tooling/CronExpression.h"
#include "ZephraModelKit/Support/Calendar.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class SchedulerStore;

// The scheduled prompts of one project for one running session. It has no
// timer: a task fires only when someone calls `takeDue()` (the application
// polls). Every change is written through the store, when there is one, before
// the operation returns. Operations run one at a time; any thread may call.
class Scheduler {
public:
    struct Task {
        std::string id; // "cron_<n>"
        CronExpression cron;
        std::string prompt; // trimmed, 1 to 10000 characters
        bool recurring = true;
        Date createdAt;
        // When handed out by `takeDue()`, the moment the task fell due.
        Date nextFire;
        // createdAt + 7 days; only recurring tasks expire.
        Date expiresAt;
        bool operator==(const Task&) const = default;
    };

    // Refusals of `create`, in English for the model.
    class SchedulerError : public std::runtime_error {
    public:
        enum class Kind { promptTooLong, tooManyTasks, emptyPrompt };
        static SchedulerError promptTooLong(std::int64_t limit);
        static SchedulerError tooManyTasks(std::int64_t limit);
        static SchedulerError emptyPrompt();

        Kind kind() const { return m_kind; }
        // The limit of `promptTooLong` and `tooManyTasks`; 0 otherwise.
        std::int64_t limit() const { return m_limit; }
        bool operator==(const SchedulerError& other) const
        {
            return m_kind == other.m_kind && m_limit == other.m_limit;
        }

    private:
        SchedulerError(Kind kind, std::int64_t limit, std::string description);
        Kind m_kind;
        std::int64_t m_limit;
    };

    static constexpr double recurringLifetime = 604800; // 7 days, in seconds
    static constexpr std::size_t maxPromptCharacters = 10000;

    // Loads the store's tasks (never fails). Without a store the tasks live in
    // memory only.
    Scheduler(Clock now, Calendar calendar, std::int64_t maxTasks, std::shared_ptr<const SchedulerStore> store);
    Scheduler(Calendar calendar, std::int64_t maxTasks, std::shared_ptr<const SchedulerStore> store);

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Throws SchedulerError or CronExpression::Invalid; changes nothing then.
    // A failed save does not fail the creation: see `storageProblem()`.
    Task create(std::string_view cron, std::string_view prompt, bool recurring);
    // True when a task with that id existed and is now gone.
    bool deleteTask(std::string_view id);
    // Soonest first; equal moments by id as text ("cron_10" before "cron_2").
    std::vector<Task> list() const;
    // The tasks whose time has come, soonest first. Recurring ones move to
    // their next time after now (missed runs collapse into this one) or go
    // when none remains before they expire; one-shot ones go.
    std::vector<Task> takeDue();
    // Puts back firings taken by `takeDue` that never ran (their session went
    // away first): each is due again at its moment, a task still listed
    // keeps the sooner of its two times, a task gone comes back as it was.
    void restore(const std::vector<Task>& tasks);
    // Why the last save failed; none after a successful one.
    std::optional<std::string> storageProblem() const;

    const Calendar& calendar() const { return m_calendar; }
    std::int64_t maxTasks() const { return m_maxTasks; }

private:
    std::vector<Task> orderedTasks() const;
    void persist();

    const Clock m_now;
    const Calendar m_calendar;
    const std::int64_t m_maxTasks;
    const std::shared_ptr<const SchedulerStore> m_store;

    mutable std::mutex m_mutex;
    std::map<std::string, Task, std::less<>> m_tasks;
    std::int64_t m_counter = 0;
    std::optional<std::string> m_storageProblem;
};

} // namespace zephra
