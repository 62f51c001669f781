// Reading the session's state from the engine, the polls that keep it
// current, scheduled prompts, media cards, rewinds and the session controls.
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/BuiltInCommand.h"
#include "ZephraAppKit/Session/CheckpointsModel.h"
#include "ZephraAppKit/Session/MediaJobWatcher.h"
#include "ZephraAppKit/Session/ScheduledTaskRow.h"
#include "ZephraAppKit/Session/SessionViewModelWork.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraTranscriptCore/MediaJobs.h"

#include <algorithm>

#include <malloc.h>

namespace zephra {

namespace {

// Sums the sizes of every tool result in the history. loadState compares this total with what the
// rows kept.
std::size_t toolResultBytes(const std::vector<Message>& messages)
{
    std::size_t bytes = 0;
    for (const auto& message : messages)
        for (const auto& block : message.content)
            if (const auto* result = std::get_if<ToolResultBlock>(&block))
                bytes += result->content.size();
    return bytes;
}

// Only tool-call rows that have output count toward the total.
std::size_t toolOutputBytes(const std::vector<TranscriptItem>& rows)
{
    std::size_t bytes = 0;
    for (const auto& row : rows)
        if (const auto* call = row.toolCall(); call && call->output)
            bytes += call->output->size();
    return bytes;
}

// glibc keeps what a long history read freed resident inside its heaps until
// they are trimmed; past this much it is given back to the system.
constexpr std::size_t trimAfterBytes = std::size_t { 16 } << 20;

} // namespace

// Holds everything one worker read brings back, so the UI thread applies it in one pass. rows is
// set only when the history was read.
struct SessionViewModel::LoadedState {
    PermissionMode mode = PermissionMode::defaultMode;
    std::string model;
    std::optional<std::vector<TranscriptItem>> rows;
    std::optional<ContextUsage> usage;
    std::vector<TodoItem> todos;
    std::vector<BackgroundJobs::Info> jobs;
    std::optional<WorktreeInfo> worktree;
    std::optional<ReasoningEffort> effort;
    std::vector<ToolGroupState> groups;
    std::map<std::string, MCPServerStatus> statuses;
    std::vector<SlashCommandInfo> commands;
    std::vector<Scheduler::Task> scheduled;
    std::size_t leftOut = 0; // bytes of tool output the rows did not keep
};

// MARK: - State load

void SessionViewModel::loadState()
{
    // The history is read only into an empty transcript. A fresh generation lets this read's tools
    // override any earlier refresh that is still pending.
    bool readHistory = items().empty();
    auto generation = ++m_toolsGeneration;
    offThread(
        [driver = m_driver, readHistory](std::stop_token) {
            LoadedState state;
            state.mode = driver->currentPermissionMode();
            state.model = driver->currentModel();
            if (readHistory) {
                auto history = driver->history();
                std::size_t bytes = toolResultBytes(history);
                state.rows = transcript(std::move(history));
                // Example: 20 MB of results with 5 MB kept gives 15 MB left out. std::min keeps
                // the subtraction from wrapping when the rows hold more than the results.
                state.leftOut = bytes - std::min(bytes, toolOutputBytes(*state.rows));
            }
            state.usage = driver->currentContextUsage();
            state.todos = driver->currentTodos();
            state.jobs = driver->backgroundJobs();
            state.worktree = driver->currentWorktree();
            state.effort = driver->currentEffort();
            state.groups = driver->toolGroups();
            state.statuses = driver->mcpStatuses();
            state.commands = driver->slashCommands();
            state.scheduled = driver->scheduledTasks();
            return state;
        },
        [this, generation](LoadedState state) {
            setPermissionModeValue(state.mode);
            setModelName(state.model);
            // Rows a prompt added meanwhile win over the stored history.
            if (state.rows && items().empty()) {
                setItems(std::move(*state.rows));
                watchMedia();
            }
            // The history's copy is freed by now; trimming takes a while, so
            // the rows do not wait for it.
            if (state.leftOut > trimAfterBytes)
                inBackground([](std::stop_token) { malloc_trim(0); });
            if (state.usage)
                setContext(ContextMeter::from(*state.usage));
            setTodos(std::move(state.todos));
            setBackgroundJobs(std::move(state.jobs));
            // Polling starts only when jobs are running, no poll is active and the session is
            // open. This keeps the timer from starting twice.
            if (runningBackgroundJobs() > 0 && !m_jobPolling && !m_isClosed) {
                m_jobPolling = true;
                m_jobTimer->start(m_options.backgroundPollInterval);
            }
            setWorktree(std::move(state.worktree));
            setEffortValue(state.effort);
            showTools(generation, std::move(state.groups), state.statuses);
            // Built-in commands go first and stable_sort orders everything by name. When names are
            // equal, the built-in entry stays ahead.
            auto commands = BuiltInCommand::entries();
            commands.insert(commands.end(), state.commands.begin(), state.commands.end());
            std::stable_sort(commands.begin(), commands.end(),
                [](const auto& a, const auto& b) { return a.name < b.name; });
            setCommands(std::move(commands));
            setScheduledTasks(std::move(state.scheduled));
            if (!m_scheduledTasks.empty() && !m_scheduleTicking && !m_isClosed) {
                m_scheduleTicking = true;
                m_scheduleTimer->start(m_options.scheduleTickInterval);
            }
        });
    // MCP servers that connect in the background bring their tools later.
    offThread([driver = m_driver](std::stop_token token) { driver->waitForTools(token); }, [this] { refreshTools(); });
}

void SessionViewModel::refreshTools()
{
    // Each refresh takes the next generation before it reads, so showTools can order the answers.
    auto generation = ++m_toolsGeneration;
    offThread(
        [driver = m_driver](std::stop_token) {
            auto groups = driver->toolGroups();
            return std::pair(std::move(groups), driver->mcpStatuses());
        },
        [this, generation](std::pair<std::vector<ToolGroupState>, std::map<std::string, MCPServerStatus>> answer) {
            showTools(generation, std::move(answer.first), answer.second);
        });
}

// Drops answers older than the last one shown. For example, if loadState takes 5 and refreshTools
// takes 6, and 6 answers first, then 5 is ignored.
void SessionViewModel::showTools(std::int64_t generation, std::vector<ToolGroupState> groups,
    const std::map<std::string, MCPServerStatus>& statuses)
{
    // An older, overlapping read never overwrites a newer one.
    if (m_shownToolsGeneration >= generation)
        return;
    m_shownToolsGeneration = generation;
    setToolGroups(std::move(groups));
    setConnectors(ConnectorSummary::from(statuses));
}

// MARK: - Background jobs

void SessionViewModel::refreshBackgroundJobs()
{
    offThread([driver = m_driver](std::stop_token) { return driver->backgroundJobs(); },
        [this](std::vector<BackgroundJobs::Info> jobs) {
            setBackgroundJobs(std::move(jobs));
            if (runningBackgroundJobs() > 0 && !m_jobPolling && !m_isClosed) {
                m_jobPolling = true;
                m_jobTimer->start(m_options.backgroundPollInterval);
            }
        });
}

// One poll reads the jobs and re-arms the timer only while jobs still run. Clearing m_jobPolling
// lets refreshBackgroundJobs start polling again later.
void SessionViewModel::pollJobs()
{
    offThread([driver = m_driver](std::stop_token) { return driver->backgroundJobs(); },
        [this](std::vector<BackgroundJobs::Info> jobs) {
            if (!m_jobPolling)
                return; // closed meanwhile
            setBackgroundJobs(std::move(jobs));
            if (runningBackgroundJobs() > 0 && !m_isClosed)
                m_jobTimer->start(m_options.backgroundPollInterval);
            else
                m_jobPolling = false;
        });
}

// The job list is read again after the stop, so the view shows the job's new state.
void SessionViewModel::stopBackgroundJob(const std::string& id)
{
    offThread([driver = m_driver, id](std::stop_token) { driver->stopBackgroundJob(id); },
        [this] { refreshBackgroundJobs(); });
}

// MARK: - Scheduled prompts

void SessionViewModel::refreshSchedule()
{
    offThread([driver = m_driver](std::stop_token) { return driver->scheduledTasks(); },
        [this](std::vector<Scheduler::Task> tasks) {
            setScheduledTasks(std::move(tasks));
            if (!m_scheduledTasks.empty() && !m_scheduleTicking && !m_isClosed) {
                m_scheduleTicking = true;
                m_scheduleTimer->start(m_options.scheduleTickInterval);
            }
        });
}

void SessionViewModel::deleteScheduledTask(const std::string& id)
{
    offThread([driver = m_driver, id](std::stop_token) { driver->deleteScheduledTask(id); },
        [this] { refreshSchedule(); });
}

// A tick that arrives after close or after ticking stopped does nothing.
void SessionViewModel::scheduleTick()
{
    if (m_isClosed || !m_scheduleTicking)
        return;
    runDueSchedule();
}

// Runs at most one due prompt per tick, and only when nothing runs and no approval waits. The rest
// wait in m_dueQueue for later ticks.
void SessionViewModel::runDueSchedule()
{
    auto idle = [this] { return !m_isRunning && !m_pendingApproval; };
    auto finish = [this](std::vector<Scheduler::Task> tasks) {
        setScheduledTasks(std::move(tasks));
        if (m_isClosed || !m_scheduleTicking)
            return;
        // Ticking stops only when there are neither scheduled tasks nor queued due prompts.
        // Otherwise the timer is armed for the next tick.
        if (m_scheduledTasks.empty() && m_dueQueue.empty())
            m_scheduleTicking = false;
        else
            m_scheduleTimer->start(m_options.scheduleTickInterval);
    };
    // With nothing queued, one worker trip takes the due prompts and reads the remaining tasks.
    if (idle() && m_dueQueue.empty()) {
        offThread(
            [driver = m_driver](std::stop_token) {
                auto due = driver->takeDueScheduledPrompts();
                return std::pair(std::move(due), driver->scheduledTasks());
            },
            [this, idle, finish](std::pair<std::vector<Scheduler::Task>, std::vector<Scheduler::Task>> answer) {
                // Prompts taken while the window closed are handed back to the scheduler, so they
                // are not lost.
                if (m_isClosed) {
                    // Taken while the window closed: back to the scheduler.
                    if (!answer.first.empty())
                        inBackground([driver = m_driver, due = std::move(answer.first)](std::stop_token) {
                            driver->restoreScheduledPrompts(due);
                        });
                    return;
                }
                m_dueQueue.insert(m_dueQueue.end(), answer.first.begin(), answer.first.end());
                // Idleness is checked again, because a run may have started while the worker was
                // busy.
                if (idle() && !m_dueQueue.empty()) {
                    auto task = m_dueQueue.front();
                    m_dueQueue.erase(m_dueQueue.begin());
                    runDue(task);
                }
                finish(std::move(answer.second));
            });
        return;
    }
    if (idle() && !m_dueQueue.empty()) {
        auto task = m_dueQueue.front();
        m_dueQueue.erase(m_dueQueue.begin());
        runDue(task);
    }
    offThread([driver = m_driver](std::stop_token) { return driver->scheduledTasks(); }, finish);
}

void SessionViewModel::runDue(const Scheduler::Task& task)
{
    auto now = m_options.now();
    // A prompt more than 300 seconds past its fire time counts as late. Its notice then adds
    // "atrasada" and when it was due.
    bool late = now.secondsSince(task.nextFire) > 300;
    std::string text = "Tarefa agendada";
    if (late)
        text += " atrasada";
    text += " (" + task.id + ", " + task.cron.summary() + ")";
    if (late)
        text += ": era para " + ScheduledTaskRow::describe(task.nextFire, now, m_options.calendar.value_or(Calendar::current()));
    // The notice is added before the prompt is submitted.
    appendNotice(text, NoticeKind::info);
    submit(task.prompt);
}

// MARK: - Media cards

void SessionViewModel::watchMedia()
{
    // Pending cards are copied out first, then each copy is handed to the watcher.
    std::vector<MediaCardItem> cards;
    for (const auto& item : items())
        if (const auto* card = std::get_if<MediaCardItem>(&item.value); card && card->isPending())
            cards.push_back(*card);
    for (const auto& card : cards)
        watch(card);
}

void SessionViewModel::watch(const MediaCardItem& card)
{
    // A closed session starts no new watching.
    if (!m_isClosed)
        m_mediaWatcher->watch(card);
}

std::optional<MediaCardItem> SessionViewModel::mediaCard(const std::string& id) const
{
    for (const auto& item : items())
        if (const auto* card = std::get_if<MediaCardItem>(&item.value); card && card->id == id)
            return *card;
    return std::nullopt;
}

void SessionViewModel::updateMedia(const std::string& id, const std::function<void(MediaCardItem&)>& change)
{
    auto row = m_rows->rowOf(id);
    // An unknown id, or a row that is no longer a media card, is ignored.
    if (row < 0 || !std::holds_alternative<MediaCardItem>(items()[static_cast<std::size_t>(row)].value))
        return;
    m_rows->edit(static_cast<std::size_t>(row), [&](TranscriptItem& item) { change(std::get<MediaCardItem>(item.value)); });
    itemsEdited();
}

// MARK: - Rewind

void SessionViewModel::didRewind(bool restoredConversation, const RewindReport& report)
{
    // Builds the rewind notice. For example, 2 restored and 1 deleted gives "Voltei ao estado de
    // antes do pedido: 2 arquivos restaurados, 1 apagado.".
    auto restored = report.restored.size();
    auto deleted = report.deleted.size();
    std::vector<std::string> parts;
    if (restored == 1)
        parts.push_back("1 arquivo restaurado");
    else if (restored > 1)
        parts.push_back(std::to_string(restored) + " arquivos restaurados");
    if (deleted == 1)
        parts.push_back("1 apagado");
    else if (deleted > 1)
        parts.push_back(std::to_string(deleted) + " apagados");
    std::string text;
    if (parts.empty()) {
        text = "Nenhum arquivo precisava mudar.";
    } else {
        text = "Voltei ao estado de antes do pedido: ";
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i ? ", " : "") + parts[i];
        text += ".";
    }
    if (restoredConversation)
        text += " A conversa também voltou.";

    auto finish = [this, text] {
        appendNotice(text, NoticeKind::info);
        raiseWorkspaceChanges();
    };
    if (!restoredConversation) {
        finish();
        return;
    }
    // The rows are about to be replaced, so the open-row indexes and the tool names by call id
    // would refer to old rows.
    m_openAssistant.reset();
    m_openThinking.reset();
    m_toolNames.clear();
    offThread(
        [driver = m_driver](std::stop_token) {
            auto rows = transcript(driver->history());
            return std::pair(std::move(rows), driver->currentContextUsage());
        },
        [this, finish](std::pair<std::vector<TranscriptItem>, std::optional<ContextUsage>> answer) {
            setItems(std::move(answer.first));
            watchMedia();
            if (answer.second)
                setContext(ContextMeter::from(*answer.second));
            // The notice is added only after setItems, so the new rows do not replace it.
            finish();
        });
}

CheckpointsModel* SessionViewModel::makeCheckpointsModel(QObject* parent)
{
    // The QPointer makes a rewind that finishes after this view model is destroyed do nothing.
    QPointer<SessionViewModel> self(this);
    return new CheckpointsModel(m_driver,
        [self](bool restoredConversation, const RewindReport& report) {
            if (self)
                self->didRewind(restoredConversation, report);
        },
        parent);
}

// MARK: - Controls

void SessionViewModel::selectModel(const std::string& name)
{
    // Choosing the current model does nothing. Otherwise, the name and onModelChange change only
    // after the driver's setModel call has returned.
    if (name == m_modelName)
        return;
    offThread([driver = m_driver, name](std::stop_token) { driver->setModel(name); },
        [this, name] {
            setModelName(name);
            if (onModelChange)
                onModelChange(name);
        });
}

void SessionViewModel::setEffort(std::optional<ReasoningEffort> effort)
{
    offThread(
        [driver = m_driver, effort](std::stop_token) {
            driver->setEffort(effort);
            // The view shows the effort the driver reports after setting it, which is not
            // necessarily the requested value.
            return driver->currentEffort();
        },
        [this](std::optional<ReasoningEffort> kept) { setEffortValue(kept); });
}

std::string SessionViewModel::effortLabel(std::optional<ReasoningEffort> effort)
{
    // No effort reads as "Auto".
    return effort ? std::string(label(*effort)) : "Auto";
}

void SessionViewModel::setToolGroup(const std::string& id, bool enabled)
{
    // After the change, the tools are read again rather than the toggle being applied locally.
    offThread([driver = m_driver, id, enabled](std::stop_token) { driver->setToolGroup(id, enabled); },
        [this] { refreshTools(); });
}

} // namespace zephra
