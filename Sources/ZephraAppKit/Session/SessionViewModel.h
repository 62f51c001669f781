#pragma once

#include "ZephraAppKit/Inspector/ConnectorSummary.h"
#include "ZephraAppKit/Inspector/ContextMeter.h"
#include "ZephraAppKit/Inspector/InspectedSession.h"
#include "ZephraAppKit/Session/ApprovalRequest.h"
#include "ZephraAppKit/Session/CheckpointsModel.h"
#include "ZephraAppKit/Terminal/TerminalWake.h"
#include "ZephraCodeKit/Agent/AgentEvent.h"
#include "ZephraCodeKit/Agent/ToolGroups.h"
#include "ZephraCodeKit/Engine/SlashCommandInfo.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/WorktreeInfo.h"
#include "ZephraModelKit/Support/Calendar.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraTranscriptCore/ActivityStatus.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <QObject>
#include <QVariant>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class AgentDriver;
class ApprovalBroker;
class BackgroundJobListModel;
class ComposerSuggestions;
class MediaJobWatcher;
class ScheduledTaskListModel;
class TaskScope;
class TerminalWaking;
class FrameTicks;
class TranscriptRows;

// One running agent session as the views, the inspector and the phone mirror
// see it: the transcript rows, whether a turn runs, the approval or question
// waiting, the to-do list, jobs, schedule, context and model, and the prompts
// typed while a turn runs. Every member is used on the GUI thread.
//
// The engine is reached only through the driver, always from the model's own
// worker threads. A turn's events are queued as they come and applied on the
// GUI thread in order, in batches at most once per frame.
class SessionViewModel final : public InspectedSession {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString modelName READ modelNameText NOTIFY modelNameChanged)
    Q_PROPERTY(qint64 workspaceChanges READ workspaceChanges NOTIFY workspaceChangesChanged)
    Q_PROPERTY(qint64 creditsCharged READ creditsCharged NOTIFY creditsChargedChanged)
    Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
    Q_PROPERTY(QObject* suggestions READ suggestionsObject CONSTANT)
    Q_PROPERTY(QObject* scheduledTaskRows READ scheduledTaskRowsObject CONSTANT)
    Q_PROPERTY(QObject* backgroundJobRows READ backgroundJobRowsObject CONSTANT)
    // What the session views read, as QML values (SessionViewValues).
    Q_PROPERTY(QVariant pendingApproval READ pendingApprovalValue NOTIFY pendingApprovalChanged)
    Q_PROPERTY(QVariant pendingQuestion READ pendingQuestionValue NOTIFY pendingQuestionChanged)
    Q_PROPERTY(QVariantList todos READ todosValue NOTIFY todosChanged)
    Q_PROPERTY(QVariantList backgroundJobs READ backgroundJobsValue NOTIFY backgroundJobsChanged)
    Q_PROPERTY(int runningBackgroundJobs READ runningBackgroundJobs NOTIFY backgroundJobsChanged)
    Q_PROPERTY(QVariantList scheduledTasks READ scheduledTasksValue NOTIFY scheduledTasksChanged)
    Q_PROPERTY(QVariant activity READ activityValue NOTIFY activityChanged)
    Q_PROPERTY(QVariant worktree READ worktreeValue NOTIFY worktreeChanged)
    Q_PROPERTY(bool hasTerminal READ hasTerminal CONSTANT)
    // The session's terminal tabs when they can be shown (a TerminalTabs), else null.
    Q_PROPERTY(QObject* terminal READ terminalObject CONSTANT)
    Q_PROPERTY(QString permissionMode READ permissionModeText NOTIFY permissionModeChanged)
    // MARK: Composer (QML) — what the composer views read and call.
    Q_PROPERTY(QVariantList queued READ queuedList NOTIFY queuedChanged)
    Q_PROPERTY(QString effort READ effortText NOTIFY effortChanged)
    Q_PROPERTY(QVariant context READ contextValue NOTIFY contextChanged)
    Q_PROPERTY(QVariantList toolGroups READ toolGroupList NOTIFY toolGroupsChanged)
    Q_PROPERTY(int disabledToolGroups READ disabledToolGroups NOTIFY toolGroupsChanged)
    // MARK: end of the composer's block

public:
    struct QueuedMessage {
        UUID id;
        std::string text; // trimmed
        bool operator==(const QueuedMessage&) const = default;
    };

    // What tests replace: the clock, the pauses and whether events wait for a frame.
    struct Options {
        std::function<Date()> now = [] { return Date::now(); };
        // True: events wait for the next frame of the app's animation clock,
        // whose frames are the windows' own, and land together; false: each
        // is applied as it comes.
        bool batchPerFrame = true;
        std::chrono::milliseconds backgroundPollInterval { 1500 };
        std::chrono::milliseconds mediaPollInterval { 4000 };
        std::chrono::milliseconds scheduleTickInterval { 2000 };
        std::optional<Calendar> calendar {}; // absent: the user's
    };

    SessionViewModel(std::shared_ptr<AgentDriver> driver, std::shared_ptr<ApprovalBroker> approvals,
        std::shared_ptr<TerminalWaking> terminal = {}, QObject* parent = nullptr);
    SessionViewModel(std::shared_ptr<AgentDriver> driver, std::shared_ptr<ApprovalBroker> approvals,
        std::shared_ptr<TerminalWaking> terminal, Options options, QObject* parent = nullptr);
    ~SessionViewModel() override;

    // MARK: State

    const std::vector<TranscriptItem>& items() const;
    TranscriptRows* rows() const { return m_rows; }
    bool isRunning() const { return m_isRunning; }
    Date turnStartedAt() const { return m_turnStartedAt; }
    const TokenUsage& usage() const { return m_usage; }
    std::int64_t creditsCharged() const { return m_creditsCharged; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    const std::optional<ApprovalRequest>& pendingApproval() const { return m_pendingApproval; }
    const std::optional<QuestionRequest>& pendingQuestion() const { return m_pendingQuestion; }
    PermissionMode permissionMode() const { return m_permissionMode; }
    const std::vector<TodoItem>& todos() const { return m_todos; }
    // Counts every assignment of a mirrored value; only grows.
    std::int64_t revision() const { return m_revision; }
    const std::vector<BackgroundJobs::Info>& backgroundJobs() const { return m_backgroundJobs; }
    std::optional<ReasoningEffort> effort() const { return m_effort; }
    const std::vector<ToolGroupState>& toolGroups() const { return m_toolGroups; }
    std::vector<ConnectorSummary> connectors() const override { return m_connectors; }
    std::int64_t workspaceChanges() const override { return m_workspaceChanges; }
    std::optional<WorktreeInfo> worktree() const override { return m_worktree; }
    const std::vector<Scheduler::Task>& scheduledTasks() const { return m_scheduledTasks; }
    std::optional<ContextMeter> context() const override { return m_context; }
    std::string modelName() const override { return m_modelName; }
    const std::vector<SlashCommandInfo>& commands() const { return m_commands; }
    const std::vector<QueuedMessage>& queued() const { return m_queued; }
    bool isClosed() const { return m_isClosed; }
    int runningBackgroundJobs() const;
    int disabledToolGroups() const;
    const std::shared_ptr<AgentDriver>& driver() const { return m_driver; }
    // The composer's suggestion list over this session's commands and files.
    ComposerSuggestions* suggestions() const { return m_suggestions; }
    // The rows of the session header's scheduled prompts and background jobs.
    ScheduledTaskListModel* scheduledTaskRows() const { return m_scheduledTaskRows; }
    BackgroundJobListModel* backgroundJobRows() const { return m_backgroundJobRows; }
    const std::shared_ptr<ApprovalBroker>& broker() const { return m_broker; }

    // MARK: Composer (QML)
    // Takes a queued prompt back by its id text: its text, null when not queued.
    Q_INVOKABLE QVariant unqueueMessage(const QString& id);
    Q_INVOKABLE void selectModelID(const QString& id);
    // "" asks for the model's own default; unknown levels change nothing.
    Q_INVOKABLE void setEffortLevel(const QString& level);
    Q_INVOKABLE void setToolGroupEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void stopTurn() { stop(); }
    // {tokens, window, compactAt, cached, summary, parts, fraction, percent,
    // level: "normal"|"warning"|"critical"}, or null before the first report.
    static QVariant contextMap(const std::optional<ContextMeter>& meter);
    // MARK: end of the composer's block

    // MARK: Hooks, installed once by the owner

    std::function<void(const std::string&)> onModelChange;
    std::function<void(PermissionMode)> onModeChange;
    std::function<void()> onTurnFinished;
    std::function<void(const std::string&)> onAnnouncement;

    // MARK: Operations

    // Sends a prompt, or queues it while a turn runs; false when it was not
    // taken (empty after trimming, or the session is closed).
    bool submit(const std::string& text);
    bool submit(const char* text) { return submit(std::string(text)); }
    Q_INVOKABLE bool submit(const QString& text) { return submit(text.toStdString()); }
    // Takes a queued prompt back; its text, none when not queued.
    std::optional<std::string> unqueue(const UUID& id);
    // Drops queued prompts, cancels the running turn, refuses waiting approvals.
    void stop();
    // Ends the model's life: stops, then cancels its loops. The engine stays.
    void close();
    void changeMode(PermissionMode mode);
    // The mode's stored text; an unknown text changes nothing.
    Q_INVOKABLE void changeMode(const QString& mode);
    void cyclePermissionMode();
    void resolveApproval(bool allow, ApprovalScope scope);
    // `scope`: "once", "session" or "always"; anything else counts as once.
    Q_INVOKABLE void resolveApproval(bool allow, const QString& scope);
    // None dismisses the question.
    void answerQuestion(std::optional<UserAnswers> answers);
    // The cards' answer: a map from question text to answer text; null or
    // undefined dismisses the question.
    Q_INVOKABLE void answerQuestion(const QVariant& answers);
    // A watched terminal command ended: wakes the agent when the session is free.
    void terminalNoticesArrived();
    void runInTerminal(const std::string& command);
    void runInTerminal(const char* command) { runInTerminal(std::string(command)); }
    Q_INVOKABLE void runInTerminal(const QString& command) { runInTerminal(command.toStdString()); }
    bool hasTerminal() const { return m_terminal != nullptr; }
    QObject* terminalObject() const;

    // Reads the session's state from the engine (the view calls it when it
    // shows the session); the history becomes rows while there are none.
    void loadState();
    void refreshBackgroundJobs();
    void refreshSchedule();
    void refreshTools();
    void deleteScheduledTask(const std::string& id);
    void deleteScheduledTask(const char* id) { deleteScheduledTask(std::string(id)); }
    Q_INVOKABLE void deleteScheduledTask(const QString& id) { deleteScheduledTask(id.toStdString()); }
    void stopBackgroundJob(const std::string& id);
    void stopBackgroundJob(const char* id) { stopBackgroundJob(std::string(id)); }
    Q_INVOKABLE void stopBackgroundJob(const QString& id) { stopBackgroundJob(id.toStdString()); }
    void selectModel(const std::string& name);
    void setEffort(std::optional<ReasoningEffort> effort);
    void setToolGroup(const std::string& id, bool enabled);
    // Called after a successful rewind with what it was asked and reported.
    void didRewind(bool restoredConversation, const RewindReport& report);
    // A restore-points model over this session's driver (the caller owns it).
    Q_INVOKABLE zephra::CheckpointsModel* makeCheckpointsModel(QObject* parent = nullptr);

    // The notice that ends a run, by its stop reason; none for a completion.
    static std::optional<TranscriptItem> notice(const AgentStopReason& reason);
    // The rows of a stored conversation (call off the GUI thread for long ones).
    static std::vector<TranscriptItem> transcript(std::vector<Message> messages);
    // The display word of an effort; none is "Auto".
    static std::string effortLabel(std::optional<ReasoningEffort> effort);
    // Only the mode that allows everything is confirmed first.
    static bool needsConfirmation(PermissionMode mode);
    // The next mode of the mode shortcut's cycle.
    static PermissionMode cycled(PermissionMode mode);

    // Runs `done` on the GUI thread once no turn runs (at once when idle).
    void whenIdle(std::function<void()> done);
    // Runs `done` once `condition` holds or `timeout` seconds have passed,
    // checking on the GUI thread every 5 ms without blocking it; the caller
    // checks the condition again to know which. Never runs after the model
    // is gone.
    void waitUntil(double timeout, std::function<bool()> condition, std::function<void()> done);

signals:
    void itemsChanged();
    void isRunningChanged();
    void turnStartedAtChanged();
    void usageChanged();
    void creditsChargedChanged();
    void errorMessageChanged();
    void pendingApprovalChanged();
    void pendingQuestionChanged();
    void permissionModeChanged();
    void todosChanged();
    void backgroundJobsChanged();
    void effortChanged();
    void toolGroupsChanged();
    void scheduledTasksChanged();
    void commandsChanged();
    void queuedChanged();
    void activityChanged();

private:
    struct Bridge;
    struct Turn;
    struct LoadedState;

    QObject* rowsObject() const;
    QObject* suggestionsObject() const;
    QObject* scheduledTaskRowsObject() const;
    QObject* backgroundJobRowsObject() const;
    QString errorMessageText() const;
    QString modelNameText() const;
    // The views' values (SessionViewModelViews.cpp).
    QVariant pendingApprovalValue() const;
    QVariant pendingQuestionValue() const;
    QVariantList todosValue() const;
    QVariantList backgroundJobsValue() const;
    QVariantList scheduledTasksValue() const;
    QVariant activityValue() const;
    QVariant worktreeValue() const;
    QString permissionModeText() const;
    void refreshActivity();
    // Composer (QML) readers.
    QVariantList queuedList() const;
    QString effortText() const;
    QVariant contextValue() const { return contextMap(m_context); }
    QVariantList toolGroupList() const;

    // Turns (SessionViewModelTurns.cpp).
    void startTurn(const std::string& text, bool wake);
    void eventsArrived();
    void batchTick();
    void applyPendingEvents();
    void finishTurn(const std::shared_ptr<Turn>& turn);
    void endTurn(const std::shared_ptr<Turn>& turn, std::string announcement);
    void nextPrompt();
    void resumeAfterApproval();
    void wake();

    // Events into rows (SessionViewModelEvents.cpp).
    void handle(const AgentEvent& event);
    void closeAssistant();
    void closeThinking();
    void closeRunningCalls();
    void appendItem(TranscriptItem item);
    void replaceItem(std::size_t index, TranscriptItem item);
    void insertItem(std::size_t index, TranscriptItem item);
    void setItems(std::vector<TranscriptItem> items);
    void appendNotice(std::string text, NoticeKind kind);
    void itemsEdited();
    void sideRefresh(const std::string& toolName);

    // State, loops and media (SessionViewModelState.cpp).
    void applyLoadedState(LoadedState state, bool historyWasRead);
    void showTools(std::int64_t generation, std::vector<ToolGroupState> groups,
        const std::map<std::string, MCPServerStatus>& statuses);
    void pollJobs();
    void scheduleTick();
    void runDueSchedule();
    void runDue(const Scheduler::Task& task);
    void watchMedia();
    void watch(const MediaCardItem& card);
    std::optional<MediaCardItem> mediaCard(const std::string& id) const;
    void updateMedia(const std::string& id, const std::function<void(MediaCardItem&)>& change);

    // Runs `work` on one of the model's threads and `then` with its result on
    // the GUI thread, unless the model is gone by then.
    template<typename Work, typename Then>
    void offThread(Work work, Then then);
    // Runs `work` on one of the model's threads; nothing comes back.
    void inBackground(std::function<void(std::stop_token)> work);

    // Setters that notify only on a real change (mirrored ones always count).
    void setRunning(bool value);
    void setTurnStartedAt(Date value);
    void setErrorMessage(std::optional<std::string> value);
    void setPendingApproval(std::optional<ApprovalRequest> value);
    void setPendingQuestion(std::optional<QuestionRequest> value);
    void setPermissionModeValue(PermissionMode value);
    void setTodos(std::vector<TodoItem> value);
    void setBackgroundJobs(std::vector<BackgroundJobs::Info> value);
    void setEffortValue(std::optional<ReasoningEffort> value);
    void setToolGroups(std::vector<ToolGroupState> value);
    void setWorktree(std::optional<WorktreeInfo> value);
    void setScheduledTasks(std::vector<Scheduler::Task> value);
    void setContext(std::optional<ContextMeter> value);
    void setModelName(std::string value);
    void setConnectors(std::vector<ConnectorSummary> value);
    void setCommands(std::vector<SlashCommandInfo> value);
    void setQueued(std::vector<QueuedMessage> value);
    void raiseWorkspaceChanges();

    Options m_options;
    std::shared_ptr<AgentDriver> m_driver;
    std::shared_ptr<ApprovalBroker> m_broker;
    std::shared_ptr<TerminalWaking> m_terminal;
    TranscriptRows* m_rows = nullptr;
    ComposerSuggestions* m_suggestions = nullptr;
    ScheduledTaskListModel* m_scheduledTaskRows = nullptr;
    BackgroundJobListModel* m_backgroundJobRows = nullptr;
    MediaJobWatcher* m_mediaWatcher = nullptr;
    std::shared_ptr<Bridge> m_bridge;
    FrameTicks* m_batchTicks = nullptr;
    QTimer* m_jobTimer = nullptr;
    QTimer* m_scheduleTimer = nullptr;

    bool m_isRunning = false;
    Date m_turnStartedAt;
    TokenUsage m_usage;
    std::int64_t m_creditsCharged = 0;
    std::optional<std::string> m_errorMessage;
    std::optional<ApprovalRequest> m_pendingApproval;
    std::optional<QuestionRequest> m_pendingQuestion;
    PermissionMode m_permissionMode = PermissionMode::defaultMode;
    std::vector<TodoItem> m_todos;
    std::int64_t m_revision = 0;
    std::vector<BackgroundJobs::Info> m_backgroundJobs;
    bool m_jobPolling = false;
    std::optional<ReasoningEffort> m_effort;
    std::vector<ToolGroupState> m_toolGroups;
    std::vector<ConnectorSummary> m_connectors;
    std::int64_t m_toolsGeneration = 0;
    std::int64_t m_shownToolsGeneration = 0;
    std::int64_t m_workspaceChanges = 0;
    std::optional<WorktreeInfo> m_worktree;
    std::vector<Scheduler::Task> m_scheduledTasks;
    bool m_scheduleTicking = false;
    bool m_dueRunning = false;
    std::vector<Scheduler::Task> m_dueQueue;
    std::optional<ContextMeter> m_context;
    std::string m_modelName;
    std::vector<SlashCommandInfo> m_commands;
    std::vector<QueuedMessage> m_queued;
    std::shared_ptr<Turn> m_turn;
    std::optional<std::size_t> m_openAssistant;
    std::optional<std::size_t> m_openThinking;
    std::map<std::string, std::string> m_toolNames;
    TerminalWake::Budget m_wakeBudget;
    bool m_pausedNoticeShown = false;
    bool m_isClosed = false;
    bool m_itemsDirty = false;
    bool m_inBatch = false;
    std::vector<std::function<void()>> m_idleWaiters;
    std::optional<ActivityStatus> m_activity;
    // Last: its end stops and joins every worker before anything above goes.
    std::unique_ptr<TaskScope> m_scope;
};

} // namespace zephra
