#pragma once

#include "ZephraCodeKit/Agent/AgentEvent.h"
#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraCodeKit/Agent/SystemPromptBuilder.h"
#include "ZephraCodeKit/Agent/WorkingConversation.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"
#include "ZephraCodeKit/Agent/ContextUsage.h"
#include "ZephraCodeKit/Agent/ToolGroups.h"
#include "ZephraCodeKit/Engine/SlashCommandInfo.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraCodeKit/Tooling/WorktreeInfo.h"
#include "ZephraCodeKit/Engine/ToolList.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/PermissionStore.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"
#include "ZephraCodeKit/Skills/SkillCatalog.h"
#include "ZephraCodeKit/Skills/SubagentDefinition.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class AutoClassifier;
class BackgroundJobs;
class CheckpointStore;
class DeferredTools;
class HookRunner;
class MCPManager;
class PermissionModeBox;
class SessionAllowRules;
class TaskScope;
class ToolFilter;

// One open coding session: its conversation, tools, permissions, hooks,
// skills, stores, background jobs, scheduler and MCP servers, driven turn by
// turn by a host.
//
// Operations may be called from any thread. State is guarded by the engine's
// own mutex, which is never held across a wait, a tool, a model request or a
// host callback, so the host may read the session, change the model, effort,
// mode or tool groups while a turn runs. Turns of one session never overlap:
// a `send` while another turn runs is refused with
// `EngineError::turnRunning`. The background MCP connection runs in a scope
// of the engine's own, stopped by `shutdown` and joined when the engine goes.
class CodeEngine {
public:
    // What the automatic-mode judge is told the user asked when a watched
    // terminal command wakes the session.
    static constexpr std::string_view wakeRequest
        = "No new request from the user: a watched terminal command finished and the session resumed on its own.";
    // The checkpoint label of a wake-up turn.
    static constexpr std::string_view wakeLabel = "Terminal";

    // Builds a ready engine. `resume` is the id of a stored session of the
    // project to continue. Throws only when that session cannot be loaded or
    // its checkpoint folder cannot be opened (after closing any MCP server
    // it had started); every other problem becomes a line of `diagnostics`.
    // Throws CancellationError when `token` fires.
    static std::shared_ptr<CodeEngine> start(EngineConfiguration configuration,
        std::optional<std::string> resume = std::nullopt, std::stop_token token = {});

    ~CodeEngine();
    CodeEngine(const CodeEngine&) = delete;
    CodeEngine& operator=(const CodeEngine&) = delete;

    const EngineConfiguration& configuration() const { return m_configuration; }
    const std::string& sessionID() const { return m_sessionID; }
    std::vector<Message> messages() const;
    // Problems that did not stop the session, short English texts in the
    // order found.
    std::vector<std::string> diagnostics() const;
    PermissionEngine permissions() const;
    PermissionMode permissionMode() const;
    std::vector<std::string> toolNames() const;
    // Empty while no MCP manager is attached.
    std::map<std::string, MCPServerStatus> mcpStatuses() const;
    // Returns once the background MCP connection (if any) has ended.
    // Throws CancellationError when `token` fires first.
    void waitForMCP(std::stop_token token = {}) const;
    std::vector<TodoItem> todos() const;
    bool isTurnRunning() const;
    bool isShutDown() const;

    // Runs one turn for the text the user typed: a slash command naming a
    // skill becomes the skill's instructions, other text gets the files it
    // mentions attached. Events reach `onEvent` in order, on the turn's
    // thread. Throws EngineError (shut down, or a turn already running),
    // CancellationError, or the error of the turn's last save (the
    // conversation is kept in memory and the next save rewrites the file).
    AgentResult send(const std::string& text, const AgentLoop::EventHandler& onEvent = {},
        std::stop_token token = {});
    // A turn the session starts by itself when a watched terminal command has
    // finished: the prompt as given, labelled "Terminal".
    AgentResult sendWake(const std::string& prompt, const AgentLoop::EventHandler& onEvent = {},
        std::stop_token token = {});

    // Refuses new turns, stops the background MCP connection, the background
    // jobs and the MCP servers. A running turn is not stopped (its host
    // cancels it through its token); nothing is written.
    void shutdown();

    // Session operations (CodeEngineOperations.cpp). A rewind or a delete of
    // this session waits for no turn: while one runs it is refused with
    // EngineError::turnRunning, and while it works no turn starts.
    void setPermissionMode(PermissionMode mode);
    ContextUsage contextUsage() const;
    std::string modelName() const;
    void changeModel(const std::string& name);
    std::optional<ReasoningEffort> effort() const;
    void setEffort(std::optional<ReasoningEffort> effort);
    // False when the text is not a rule. `allowAlways` also stores it in the
    // user's permission file (its failure is thrown, and then the rule is not
    // allowed for the session either).
    bool allowAlways(const std::string& rule);
    bool allowForSession(const std::string& rule);
    std::vector<CheckpointInfo> checkpoints() const;
    RewindPreview previewRewind(std::int64_t checkpoint) const;
    RewindReport rewind(std::int64_t checkpoint, bool restoreConversation);
    std::vector<Message> history() const { return messages(); }
    std::vector<SessionSummary> sessions() const;
    void renameSession(const std::string& id, const std::string& title);
    void deleteSession(const std::string& id);
    std::vector<SlashCommandInfo> slashCommands() const;
    std::vector<std::string> suggestFiles(std::string_view query, std::size_t limit) const;
    std::vector<BackgroundJobs::Info> backgroundJobs() const;
    void stopBackgroundJob(const std::string& id);
    std::vector<ToolGroupState> toolGroups() const;
    void setToolGroup(const std::string& id, bool enabled);
    // Runs an approved MCP server's "…__jobs_wait" tool outside a turn,
    // through the permission decision (an ask goes to the approver) and the
    // tool filter like any call; no result for any other tool or a refusal.
    std::optional<ToolOutput> checkJobs(const std::string& toolName, const JSONValue& input, std::stop_token token = {});
    std::optional<WorktreeInfo> worktree() const;
    std::vector<Scheduler::Task> scheduledTasks() const;
    std::vector<Scheduler::Task> takeDueScheduledPrompts();
    // Firings taken that never ran go back to the scheduler, still due.
    void restoreScheduledPrompts(const std::vector<Scheduler::Task>& tasks);
    void deleteScheduledTask(const std::string& id);

private:
    // Orders tool-group changes; taken before the engine's mutex.
    std::mutex m_toolGroupMutex;

private:
    // What start-up has made that the tool set is built from.
    struct Setup {
        std::map<std::string, std::string> mergedEnvironment;
        SubagentCatalog subagents;
        std::shared_ptr<MCPManager> manager;
    };
    // How much of the running turn the session file holds. The conversation
    // as last saved is the history's mark (see WorkingConversation).
    struct SavedState {
        std::size_t count = 0;
        std::shared_ptr<std::atomic<bool>> compaction;
        bool rewritten = false;
    };
    // Marks the session busy for as long as it lives: a turn, or a rewind or
    // delete of this session. A second claim is refused, so they exclude
    // each other.
    class SessionClaim {
    public:
        enum class AfterShutdown { refuse, allow };
        SessionClaim(CodeEngine& engine, AfterShutdown afterShutdown);
        ~SessionClaim();
        SessionClaim(const SessionClaim&) = delete;
        SessionClaim& operator=(const SessionClaim&) = delete;

    private:
        CodeEngine& m_engine;
    };

    explicit CodeEngine(EngineConfiguration configuration);

    // Start-up pieces.
    void buildTools(const Setup& setup);
    void connectInBackground(std::function<std::pair<std::map<std::string, MCPServerConfig>, std::vector<std::string>>(
            std::stop_token)>
            source);
    void attach(std::shared_ptr<MCPManager> manager, std::vector<std::string> notes);

    // Turn driving.
    AgentResult run(const std::string& message, const std::string& label, const AgentLoop::EventHandler& onEvent,
        std::stop_token token);
    std::string attachMentions(const std::string& text);
    PromptEnvironment promptEnvironment() const;
    std::int64_t currentContextWindow() const;
    // Writes the turn's conversation (the lent history) and marks it saved.
    void save(const std::vector<Message>& conversation);
    void saveProgress(const std::vector<Message>& conversation);
    void note(std::string text);

    const EngineConfiguration m_configuration;
    std::string m_sessionID;

    mutable std::mutex m_mutex; // guards every mutable field below up to m_saved
    // The history with each message's size estimate, weighed once when the
    // message joins it. A turn borrows it: while lent, the turn's thread
    // changes it (each change under m_mutex) and other threads read
    // `settled()`.
    WorkingConversation m_messages;
    std::vector<std::string> m_diagnostics;
    PermissionEngine m_permissions;
    std::vector<std::shared_ptr<const AgentTool>> m_tools;
    std::shared_ptr<MCPManager> m_mcp;
    bool m_isShutDown = false;
    bool m_turnRunning = false;
    bool m_mcpConnecting = false;
    std::set<std::string> m_disabledGroups;
    mutable std::condition_variable_any m_mcpChanged;

    std::mutex m_saveMutex; // guards m_saved and m_fileBehind
    std::optional<SavedState> m_saved;
    // A save failed: the next one writes the whole conversation again.
    bool m_fileBehind = false;

    // Fixed after start-up.
    std::shared_ptr<const HookRunner> m_hooks;
    SkillCatalog m_skills;
    std::optional<SessionStore> m_store;
    std::shared_ptr<CheckpointStore> m_checkpointStore;
    ToolContext m_context;
    std::shared_ptr<BackgroundJobs> m_jobs;
    std::shared_ptr<ToolList> m_subagentTools;
    std::shared_ptr<SessionAllowRules> m_sessionRules;
    std::optional<PermissionStore> m_permissionStore;
    std::shared_ptr<ToolFilter> m_toolFilter;
    std::shared_ptr<DeferredTools> m_deferredTools;
    std::shared_ptr<AutoClassifier> m_autoClassifier;
    std::shared_ptr<PermissionModeBox> m_modeBox;
    // Last: its end stops and joins the background MCP connection before the
    // rest of the engine goes.
    std::unique_ptr<TaskScope> m_background;
};

} // namespace zephra
