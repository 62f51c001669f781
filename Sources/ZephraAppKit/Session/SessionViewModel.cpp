/*
 * Builds the session model's helpers and wires them together, and implements its prompt,
 * stop/close, permission-mode, approval, terminal-wake and setter paths. The constructor creates
 * the row, suggestion, schedule, job and media-watcher objects as children, routes the broker's
 * callbacks through a QPointer, and refreshes the activity line on row, running and turn-start
 * changes. submit() starts a turn or queues the prompt; resumeAfterApproval() and wake() pick up
 * the next work once the session is free. Engine calls run on TaskScope workers and post results
 * back to the GUI thread with postQueued.
 */
#include "ZephraAppKit/Session/SessionViewModel.h"

#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/BackgroundJobListModel.h"
#include "ZephraAppKit/Session/BuiltInCommand.h"
#include "ZephraAppKit/Session/ComposerSuggestions.h"
#include "ZephraAppKit/Session/MediaJobWatcher.h"
#include "ZephraAppKit/Session/ScheduledTaskListModel.h"
#include "ZephraAppKit/Session/SessionViewModelWork.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraAppKit/Support/FrameTicks.h"
#include "ZephraAppKit/Terminal/TerminalWaking.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

// Strips ASCII whitespace at both ends; an empty or all-blank text gives "". Example: "  hi\n" has
// first=2 and last=3, so substr(2, 2) is "hi".
std::string trimmed(const std::string& text)
{
    constexpr const char* blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string describeFailure(const std::exception_ptr& error)
{
    try {
        // Rethrowing lets the handlers match by type; the first match wins, so ProviderError's own
        // description is preferred. Anything that is not a std::exception gets a fixed text.
        std::rethrow_exception(error);
    } catch (const ProviderError& failure) {
        return failure.errorDescription();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

SessionViewModel::SessionViewModel(std::shared_ptr<AgentDriver> driver, std::shared_ptr<ApprovalBroker> approvals,
    std::shared_ptr<TerminalWaking> terminal, QObject* parent)
    : SessionViewModel(std::move(driver), std::move(approvals), std::move(terminal), Options(), parent)
{
}

SessionViewModel::SessionViewModel(std::shared_ptr<AgentDriver> driver, std::shared_ptr<ApprovalBroker> approvals,
    std::shared_ptr<TerminalWaking> terminal, Options options, QObject* parent)
    : InspectedSession(parent)
    , m_options(std::move(options))
    , m_driver(std::move(driver))
    , m_broker(std::move(approvals))
    , m_terminal(std::move(terminal))
    , m_rows(new TranscriptRows(this))
    , m_bridge(std::make_shared<Bridge>())
    , m_jobTimer(new QTimer(this))
    , m_scheduleTimer(new QTimer(this))
    , m_turnStartedAt(m_options.now())
    , m_commands(BuiltInCommand::entries())
    , m_scope(std::make_unique<TaskScope>())
{
    // Each frame tick drives batchTick, which applies the queued turn events.
    m_batchTicks = new FrameTicks([this] { batchTick(); }, this);
    // Both timers fire once per start.
    for (auto* timer : { m_jobTimer, m_scheduleTimer })
        timer->setSingleShot(true);
    connect(m_jobTimer, &QTimer::timeout, this, [this] { pollJobs(); });
    connect(m_scheduleTimer, &QTimer::timeout, this, [this] { scheduleTick(); });
    // The live activity line follows the rows and the turn.
    connect(this, &SessionViewModel::itemsChanged, this, &SessionViewModel::refreshActivity);
    connect(this, &SessionViewModel::isRunningChanged, this, &SessionViewModel::refreshActivity);
    connect(this, &SessionViewModel::turnStartedAtChanged, this, &SessionViewModel::refreshActivity);

    m_suggestions = new ComposerSuggestions(
        [driver = m_driver](const std::string& query, std::size_t limit, std::stop_token) {
            return driver->suggestFiles(query, limit);
        },
        this);
    m_suggestions->setCommands(m_commands);
    m_scheduledTaskRows = new ScheduledTaskListModel(m_options.calendar.value_or(Calendar::current()), m_options.now, this);
    m_backgroundJobRows = new BackgroundJobListModel(this);
    // The watcher pauses as long as the options say between two checks.
    auto clock = MediaJobWatcher::systemClock();
    // The requested delay is discarded, and every pause uses mediaPollInterval instead.
    clock.pause = [pause = clock.pause, interval = m_options.mediaPollInterval](
                      std::chrono::milliseconds, std::function<void()> tick) { return pause(interval, std::move(tick)); };
    m_mediaWatcher = new MediaJobWatcher(
        [driver = m_driver](const std::string& tool, const JSONValue& input, std::stop_token token) {
            return driver->checkJobs(tool, input, token);
        },
        [this](const std::string& id) { return mediaCard(id); },
        [this](const std::string& id, const std::function<void(MediaCardItem&)>& change) { updateMedia(id, change); },
        clock, this);

    // The QPointer turns null once the model is destroyed, so broker callbacks arriving later are
    // dropped.
    QPointer<SessionViewModel> self(this);
    m_broker->setOnChange([self](const std::optional<ApprovalRequest>& request) {
        if (!self)
            return;
        self->setPendingApproval(request);
        // A cleared request lets resumeAfterApproval start a queued prompt or a terminal wake.
        if (!request)
            self->resumeAfterApproval();
        else if (self->onAnnouncement)
            self->onAnnouncement(request->announcement());
    });
    m_broker->setOnQuestion([self](const std::optional<QuestionRequest>& question) {
        if (!self)
            return;
        self->setPendingQuestion(question);
        // A question is announced only when it has at least one entry, and only the first entry is
        // used.
        if (question && !question->questions.empty() && self && self->onAnnouncement)
            self->onAnnouncement("Pergunta do agente: " + question->questions.front().question);
    });
    // A request the broker already holds is shown as soon as the model is built.
    setPendingApproval(m_broker->head());
    setPendingQuestion(m_broker->pendingQuestion());
}

SessionViewModel::~SessionViewModel()
{
    // Workers post to this object and read the bridge: they end first.
    m_scope.reset();
}

const std::vector<TranscriptItem>& SessionViewModel::items() const { return m_rows->items(); }
QObject* SessionViewModel::rowsObject() const { return m_rows; }
QObject* SessionViewModel::suggestionsObject() const { return m_suggestions; }
QObject* SessionViewModel::scheduledTaskRowsObject() const { return m_scheduledTaskRows; }
QObject* SessionViewModel::backgroundJobRowsObject() const { return m_backgroundJobRows; }
QString SessionViewModel::errorMessageText() const { return QString::fromStdString(m_errorMessage.value_or("")); }
QString SessionViewModel::modelNameText() const { return QString::fromStdString(m_modelName); }

int SessionViewModel::runningBackgroundJobs() const
{
    // Counts only jobs whose status kind is running.
    return static_cast<int>(std::count_if(m_backgroundJobs.begin(), m_backgroundJobs.end(),
        [](const auto& job) { return job.status.kind == BackgroundJobs::Status::Kind::running; }));
}

int SessionViewModel::disabledToolGroups() const
{
    return static_cast<int>(
        std::count_if(m_toolGroups.begin(), m_toolGroups.end(), [](const auto& group) { return !group.enabled; }));
}

void SessionViewModel::inBackground(std::function<void(std::stop_token)> work)
{
    // Only std::exception-derived failures are swallowed here.
    m_scope->spawn([work = std::move(work)](std::stop_token token) {
        try {
            work(token);
        } catch (const std::exception&) {
            // Nothing waits for the answer of background work.
        }
    });
}

// MARK: - Prompts

bool SessionViewModel::submit(const std::string& text)
{
    auto prompt = trimmed(text);
    if (prompt.empty() || m_isClosed)
        return false;
    // A user prompt restores the terminal-wake budget and lets the paused notice show again.
    m_wakeBudget.reset();
    m_pausedNoticeShown = false;
    // While a turn runs, the prompt is appended to a copy, so setQueued compares and emits
    // queuedChanged once.
    if (m_isRunning) {
        auto queued = m_queued;
        queued.push_back({ UUID::random(), prompt });
        setQueued(std::move(queued));
        return true;
    }
    // The user's row is appended before the turn starts.
    appendItem(TranscriptItem { TranscriptItem::User { UUID::random(), prompt } });
    startTurn(prompt, false);
    return true;
}

std::optional<std::string> SessionViewModel::unqueue(const UUID& id)
{
    // Linear search by id; the found offset is then applied to the copy.
    auto found = std::find_if(m_queued.begin(), m_queued.end(), [&](const auto& entry) { return entry.id == id; });
    if (found == m_queued.end())
        return std::nullopt;
    auto text = found->text;
    auto queued = m_queued;
    queued.erase(queued.begin() + (found - m_queued.begin()));
    setQueued(std::move(queued));
    return text;
}

void SessionViewModel::stop()
{
    // The queue is emptied first, so resumeAfterApproval finds nothing left to submit.
    setQueued({});
    if (m_turn)
        m_turn->stop.request_stop();
    m_broker->cancelAll();
}

void SessionViewModel::close()
{
    // Closing is flagged before stop(), so submit, resumeAfterApproval and terminalNoticesArrived
    // refuse from here on.
    m_isClosed = true;
    stop();
    m_scheduleTimer->stop();
    m_scheduleTicking = false;
    // Prompts already taken from the scheduler go back to it, still due, so
    // closing the window loses none of them.
    if (!m_dueQueue.empty()) {
        // The clear() after the move leaves the queue known empty, because a moved-from vector's
        // contents are unspecified.
        auto due = std::move(m_dueQueue);
        m_dueQueue.clear();
        auto driver = m_driver;
        inBackground([driver, due](std::stop_token) { driver->restoreScheduledPrompts(due); });
    }
    m_jobTimer->stop();
    m_jobPolling = false;
    m_mediaWatcher->close();
}

void SessionViewModel::changeMode(PermissionMode mode)
{
    // The driver call runs on a worker; the mode is stored and onModeChange runs on the GUI thread
    // only after it returns.
    offThread([driver = m_driver, mode](std::stop_token) { driver->setPermissionMode(mode); },
        [this, mode] {
            setPermissionModeValue(mode);
            if (onModeChange)
                onModeChange(mode);
        });
}

PermissionMode SessionViewModel::cycled(PermissionMode mode)
{
    // defaultMode → acceptEdits → plan → defaultMode; any other mode, bypassPermissions included,
    // goes back to defaultMode.
    switch (mode) {
    case PermissionMode::defaultMode:
        return PermissionMode::acceptEdits;
    case PermissionMode::acceptEdits:
        return PermissionMode::plan;
    default:
        return PermissionMode::defaultMode;
    }
}

bool SessionViewModel::needsConfirmation(PermissionMode mode) { return mode == PermissionMode::bypassPermissions; }

void SessionViewModel::cyclePermissionMode() { changeMode(cycled(m_permissionMode)); }

// MARK: - Approvals and questions

void SessionViewModel::resolveApproval(bool allow, ApprovalScope scope)
{
    if (!m_pendingApproval)
        return;
    auto request = *m_pendingApproval;
    // A denial, a one-time allowance or a request without a rule is answered at once.
    if (!allow || scope == ApprovalScope::once || !request.sessionRule) {
        m_broker->resolve(request.id, allow);
        return;
    }
    // The rule is added before the call goes on; the broker is answered from
    // the worker, so the engine is not left waiting should this model go.
    auto rule = *request.sessionRule;
    // Driver and broker are held by value; `this` is used only to post a notice.
    m_scope->spawn([this, driver = m_driver, broker = m_broker, rule, scope, id = request.id] {
        if (scope == ApprovalScope::session) {
            driver->allowForSession(rule);
        } else {
            try {
                driver->allowAlways(rule);
            } catch (const std::exception& failure) {
                // A failed "always" save becomes an error notice on the GUI thread.
                std::string text = "Não foi possível guardar “" + rule + "”: " + failure.what();
                postQueued(this, [this, text] { appendNotice(text, NoticeKind::error); });
            }
        }
        // The request is allowed even when saving the rule failed, so the call still proceeds.
        broker->resolve(id, true);
    });
}

void SessionViewModel::answerQuestion(std::optional<UserAnswers> answers) { m_broker->answerQuestion(std::move(answers)); }

void SessionViewModel::resumeAfterApproval()
{
    // Only an open, idle session with no approval waiting moves on.
    if (m_isClosed || m_isRunning || m_pendingApproval)
        return;
    // With nothing queued, waiting terminal notices get their chance.
    if (m_queued.empty()) {
        terminalNoticesArrived();
        return;
    }
    auto next = m_queued.front();
    // The front prompt leaves the queue first; submit then starts it, since no turn runs.
    setQueued(std::vector<QueuedMessage>(m_queued.begin() + 1, m_queued.end()));
    submit(next.text);
}

// MARK: - Terminal

void SessionViewModel::terminalNoticesArrived()
{
    // A wake needs a terminal, an open and idle session, no approval waiting, and at least one
    // pending notice.
    if (!m_terminal || m_isClosed || m_isRunning || m_pendingApproval || !m_terminal->hasPendingNotices())
        return;
    // Once the budget is spent, a single paused notice is shown until submit or runInTerminal
    // resets it.
    if (!m_wakeBudget.spend()) {
        if (!m_pausedNoticeShown) {
            m_pausedNoticeShown = true;
            appendNotice("Pausado: o terminal avisou " + std::to_string(TerminalWake::Budget::limit)
                    + " vezes seguidas. Mande uma mensagem para continuar.",
                NoticeKind::info);
        }
        return;
    }
    // The session is marked running at once, so another arrival is refused before the posted
    // wake() runs.
    setRunning(true);
    postQueued(this, [this] { wake(); });
}

namespace {

// The first "terminal tab <digits>" in a notice.
std::optional<std::string> tabNumber(const std::string& notice)
{
    constexpr std::string_view marker = "terminal tab ";
    // Every occurrence is tried, so "terminal tab x … terminal tab 12" gives "12"; a match
    // followed by no digits is skipped.
    for (auto at = notice.find(marker); at != std::string::npos; at = notice.find(marker, at + 1)) {
        auto start = at + marker.size();
        auto end = start;
        while (end < notice.size() && notice[end] >= '0' && notice[end] <= '9')
            ++end;
        if (end > start)
            return notice.substr(start, end - start);
    }
    return std::nullopt;
}

} // namespace

void SessionViewModel::wake()
{
    // The notices are taken from the terminal; when there are none or the session is closed, the
    // running flag set by terminalNoticesArrived is cleared.
    auto notices = m_terminal->takeFinishedNotices();
    if (notices.empty() || m_isClosed) {
        setRunning(false);
        return;
    }
    std::vector<std::string> tabs;
    for (const auto& notice : notices)
        if (auto tab = tabNumber(notice))
            tabs.push_back(*tab);
    std::string text = "Comando terminou no terminal";
    // Tab numbers join with ", ": tabs "2" and "5" give "(aba 2, 5)" after the base text.
    if (!tabs.empty()) {
        text += " (aba ";
        for (std::size_t i = 0; i < tabs.size(); ++i)
            text += (i ? ", " : "") + tabs[i];
        text += ")";
    }
    appendNotice(text, NoticeKind::info);
    std::string prompt;
    // The notices join with blank lines into one prompt.
    for (std::size_t i = 0; i < notices.size(); ++i)
        prompt += (i ? "\n\n" : "") + notices[i];
    // Unlike submit, no user row is appended, and startTurn is told this is a wake.
    setRunning(false);
    startTurn(prompt, true);
}

QObject* SessionViewModel::terminalObject() const
{
    // dynamic_cast yields null when there is no terminal or it is not a QObject.
    return dynamic_cast<QObject*>(m_terminal.get());
}

void SessionViewModel::runInTerminal(const std::string& command)
{
    if (!m_terminal)
        return;
    // Running a command by hand resets the wake budget, as a prompt does.
    m_wakeBudget.reset();
    m_pausedNoticeShown = false;
    // The tabs live on this thread; the run is started from the event loop.
    postQueued(this, [this, command] { m_terminal->run(command, std::nullopt, true, {}); });
}

// MARK: - Setters

void SessionViewModel::setRunning(bool value)
{
    // The revision grows before the equality check, so every call counts even without a change.
    ++m_revision;
    if (m_isRunning == value)
        return;
    m_isRunning = value;
    emit isRunningChanged();
}

void SessionViewModel::setTurnStartedAt(Date value)
{
    ++m_revision;
    if (m_turnStartedAt == value)
        return;
    m_turnStartedAt = value;
    emit turnStartedAtChanged();
}

void SessionViewModel::setErrorMessage(std::optional<std::string> value)
{
    // The error message is not mirrored, so the revision is left alone.
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}

void SessionViewModel::setPendingApproval(std::optional<ApprovalRequest> value)
{
    ++m_revision;
    if (m_pendingApproval == value)
        return;
    m_pendingApproval = std::move(value);
    emit pendingApprovalChanged();
}

void SessionViewModel::setPendingQuestion(std::optional<QuestionRequest> value)
{
    ++m_revision;
    if (m_pendingQuestion == value)
        return;
    m_pendingQuestion = std::move(value);
    emit pendingQuestionChanged();
}

void SessionViewModel::setPermissionModeValue(PermissionMode value)
{
    ++m_revision;
    if (m_permissionMode == value)
        return;
    m_permissionMode = value;
    emit permissionModeChanged();
}

void SessionViewModel::setTodos(std::vector<TodoItem> value)
{
    ++m_revision;
    if (m_todos == value)
        return;
    m_todos = std::move(value);
    emit todosChanged();
}

void SessionViewModel::setBackgroundJobs(std::vector<BackgroundJobs::Info> value)
{
    if (m_backgroundJobs == value)
        return;
    m_backgroundJobs = std::move(value);
    // The row model gets the jobs before the signal, so listeners see current rows.
    m_backgroundJobRows->setJobs(m_backgroundJobs);
    emit backgroundJobsChanged();
}

void SessionViewModel::setEffortValue(std::optional<ReasoningEffort> value)
{
    if (m_effort == value)
        return;
    m_effort = value;
    emit effortChanged();
}

void SessionViewModel::setToolGroups(std::vector<ToolGroupState> value)
{
    if (m_toolGroups == value)
        return;
    m_toolGroups = std::move(value);
    emit toolGroupsChanged();
}

void SessionViewModel::setWorktree(std::optional<WorktreeInfo> value)
{
    if (m_worktree == value)
        return;
    m_worktree = std::move(value);
    emit worktreeChanged();
}

void SessionViewModel::setScheduledTasks(std::vector<Scheduler::Task> value)
{
    if (m_scheduledTasks == value)
        return;
    m_scheduledTasks = std::move(value);
    m_scheduledTaskRows->setTasks(m_scheduledTasks);
    emit scheduledTasksChanged();
}

void SessionViewModel::setContext(std::optional<ContextMeter> value)
{
    if (m_context == value)
        return;
    m_context = std::move(value);
    emit contextChanged();
}

void SessionViewModel::setModelName(std::string value)
{
    if (m_modelName == value)
        return;
    m_modelName = std::move(value);
    emit modelNameChanged();
}

void SessionViewModel::setConnectors(std::vector<ConnectorSummary> value)
{
    if (m_connectors == value)
        return;
    m_connectors = std::move(value);
    emit connectorsChanged();
}

void SessionViewModel::setCommands(std::vector<SlashCommandInfo> value)
{
    if (m_commands == value)
        return;
    m_commands = std::move(value);
    // The suggestion list follows the new commands.
    m_suggestions->setCommands(m_commands);
    emit commandsChanged();
}

void SessionViewModel::setQueued(std::vector<QueuedMessage> value)
{
    if (m_queued == value)
        return;
    m_queued = std::move(value);
    emit queuedChanged();
}

void SessionViewModel::raiseWorkspaceChanges()
{
    // No equality check: every call grows the counter and signals.
    ++m_workspaceChanges;
    emit workspaceChangesChanged();
}

} // namespace zephra
