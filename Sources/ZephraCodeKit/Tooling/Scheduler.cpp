#include "ZephraCodeKit/Tooling/Scheduler.h"

#include "ZephraCodeKit/Tooling/SchedulerStore.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace zephra {

namespace {

bool soonerThan(const Scheduler::Task& a, const Scheduler::Task& b)
{
    if (a.nextFire != b.nextFire)
        return a.nextFire < b.nextFire;
    return a.id < b.id;
}

// The number of an id "cron_<n>", or none when the rest is not a number. A
// negative number can never raise the counter, so it counts as none.
std::optional<std::int64_t> idNumber(std::string_view id)
{
    if (id.size() <= 5)
        return std::nullopt;
    std::string_view rest = id.substr(5);
    if (rest.front() == '+')
        rest.remove_prefix(1);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    return value;
}

} // namespace

Scheduler::SchedulerError::SchedulerError(Kind kind, std::int64_t limit, std::string description)
    : std::runtime_error(std::move(description))
    , m_kind(kind)
    , m_limit(limit)
{
}

Scheduler::SchedulerError Scheduler::SchedulerError::promptTooLong(std::int64_t limit)
{
    return SchedulerError(
        Kind::promptTooLong, limit, "The prompt is longer than " + std::to_string(limit) + " characters.");
}

Scheduler::SchedulerError Scheduler::SchedulerError::tooManyTasks(std::int64_t limit)
{
    return SchedulerError(Kind::tooManyTasks, limit,
        "There are already " + std::to_string(limit) + " scheduled tasks. Delete one with CronDelete first.");
}

Scheduler::SchedulerError Scheduler::SchedulerError::emptyPrompt()
{
    return SchedulerError(Kind::emptyPrompt, 0, "The prompt to schedule is empty.");
}

Scheduler::Scheduler(Calendar calendar, std::int64_t maxTasks, std::shared_ptr<const SchedulerStore> store)
    : Scheduler(defaultClock(), std::move(calendar), maxTasks, std::move(store))
{
}

Scheduler::Scheduler(Clock now, Calendar calendar, std::int64_t maxTasks, std::shared_ptr<const SchedulerStore> store)
    : m_now(std::move(now))
    , m_calendar(std::move(calendar))
    , m_maxTasks(maxTasks)
    , m_store(std::move(store))
{
    if (!m_store)
        return;
    auto contents = m_store->load();
    std::int64_t highest = 0;
    for (auto& task : contents.tasks) {
        if (auto number = idNumber(task.id))
            highest = std::max(highest, *number);
        std::string id = task.id;
        m_tasks.insert_or_assign(std::move(id), std::move(task));
    }
    // Ids never repeat one on disk, even when the stored counter lags behind.
    m_counter = std::max(contents.counter, highest);
}

Scheduler::Task Scheduler::create(std::string_view cron, std::string_view prompt, bool recurring)
{
    std::string trimmed(text::trimmingWhitespaceAndNewlines(prompt));
    if (trimmed.empty())
        throw SchedulerError::emptyPrompt();
    if (text::graphemeCount(trimmed) > maxPromptCharacters)
        throw SchedulerError::promptTooLong(static_cast<std::int64_t>(maxPromptCharacters));

    std::lock_guard lock(m_mutex);
    // A counter at the very end of the integer range has no next id.
    if (static_cast<std::int64_t>(m_tasks.size()) >= m_maxTasks
        || m_counter == std::numeric_limits<std::int64_t>::max())
        throw SchedulerError::tooManyTasks(m_maxTasks);
    CronExpression expression(cron);
    Date now = m_now();
    auto next = expression.nextFire(now, m_calendar);
    if (!next)
        throw CronExpression::Invalid("'" + std::string(cron) + "' never fires.");

    ++m_counter;
    Task task {
        .id = "cron_" + std::to_string(m_counter),
        .cron = std::move(expression),
        .prompt = std::move(trimmed),
        .recurring = recurring,
        .createdAt = now,
        .nextFire = *next,
        .expiresAt = now.adding(recurringLifetime),
    };
    m_tasks.insert_or_assign(task.id, task);
    persist();
    return task;
}

bool Scheduler::deleteTask(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_tasks.find(id);
    if (found == m_tasks.end())
        return false;
    m_tasks.erase(found);
    persist();
    return true;
}

std::vector<Scheduler::Task> Scheduler::list() const
{
    std::lock_guard lock(m_mutex);
    return orderedTasks();
}

std::vector<Scheduler::Task> Scheduler::takeDue()
{
    std::lock_guard lock(m_mutex);
    Date now = m_now();
    std::vector<Task> due;
    bool changed = false;
    for (const Task& task : orderedTasks()) {
        if (task.nextFire > now)
            continue;
        if (task.recurring && task.expiresAt < now) {
            m_tasks.erase(task.id);
            changed = true;
            continue;
        }
        due.push_back(task);
        changed = true;
        auto next = task.recurring ? task.cron.nextFire(now, m_calendar) : std::nullopt;
        if (next && *next <= task.expiresAt)
            m_tasks.at(task.id).nextFire = *next;
        else
            m_tasks.erase(task.id);
    }
    if (changed)
        persist();
    return due;
}

void Scheduler::restore(const std::vector<Task>& tasks)
{
    if (tasks.empty())
        return;
    std::lock_guard lock(m_mutex);
    for (const Task& task : tasks) {
        auto found = m_tasks.find(task.id);
        if (found == m_tasks.end())
            m_tasks.emplace(task.id, task);
        else
            found->second.nextFire = std::min(found->second.nextFire, task.nextFire);
    }
    persist();
}

std::optional<std::string> Scheduler::storageProblem() const
{
    std::lock_guard lock(m_mutex);
    return m_storageProblem;
}

std::vector<Scheduler::Task> Scheduler::orderedTasks() const
{
    std::vector<Task> tasks;
    tasks.reserve(m_tasks.size());
    for (const auto& [id, task] : m_tasks)
        tasks.push_back(task);
    std::sort(tasks.begin(), tasks.end(), soonerThan);
    return tasks;
}

// Saves inside the operation that changed the tasks, so the saves of one
// scheduler never overlap and the file follows the order of the changes.
void Scheduler::persist()
{
    if (!m_store)
        return;
    try {
        m_store->save(m_counter, orderedTasks());
        m_storageProblem.reset();
    } catch (const std::exception& error) {
        m_storageProblem = error.what();
    }
}

} // namespace zephra
