#pragma once

#include "ZephraCodeKit/Agent/AgentEvent.h"
#include "ZephraCodeKit/Agent/ContextUsage.h"
#include "ZephraCodeKit/Agent/ToolGroups.h"
#include "ZephraCodeKit/Engine/SlashCommandInfo.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraCodeKit/Tooling/WorktreeInfo.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/ModelProvider.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class CodeEngine;

// Thrown by a driver that keeps no restore points.
class UnsupportedCheckpoints : public std::runtime_error {
public:
    UnsupportedCheckpoints();
};

// How the app's models drive one coding session. Every call blocks and may
// take a while, so the models call it from their own worker threads, never
// from the GUI thread; a driver serves calls from several threads at once,
// also while a turn runs (that is how approvals add rules mid-turn).
//
// Only `send` is required: every other operation has a neutral default, so a
// preview or a driver of another engine implements what it has.
class AgentDriver {
public:
    // Called on the turn's thread, in order; must only hand the event on.
    using EventHandler = std::function<void(const AgentEvent&)>;

    virtual ~AgentDriver() = default;

    // One user turn; returns when it has ended. A fired token ends the turn
    // as cancelled (the result says so) instead of failing it.
    virtual AgentResult send(const std::string& text, const EventHandler& onEvent, std::stop_token token) = 0;
    // The turn a finished terminal command starts by itself.
    virtual AgentResult sendWake(const std::string& text, const EventHandler& onEvent, std::stop_token token)
    {
        return send(text, onEvent, token);
    }
    virtual PermissionMode currentPermissionMode() { return PermissionMode::defaultMode; }
    virtual void setPermissionMode(PermissionMode) { }
    virtual std::vector<TodoItem> currentTodos() { return {}; }
    // False when the text is not a permission rule; nothing changes then.
    virtual bool allowForSession(const std::string&) { return false; }
    // Also stores the rule for good; throws when that cannot be written.
    virtual bool allowAlways(const std::string&) { return false; }
    virtual std::vector<std::string> suggestFiles(const std::string&, std::size_t) { return {}; }
    virtual std::vector<SlashCommandInfo> slashCommands() { return {}; }
    virtual std::string currentModel() { return {}; }
    virtual void setModel(const std::string&) { }
    virtual std::optional<ContextUsage> currentContextUsage() { return std::nullopt; }
    virtual std::vector<Message> history() { return {}; }
    virtual std::vector<CheckpointInfo> checkpoints() { return {}; }
    virtual RewindPreview previewRewind(std::int64_t) { throw UnsupportedCheckpoints(); }
    virtual RewindReport rewind(std::int64_t, bool) { throw UnsupportedCheckpoints(); }
    virtual std::vector<BackgroundJobs::Info> backgroundJobs() { return {}; }
    virtual void stopBackgroundJob(const std::string&) { }
    virtual std::vector<Scheduler::Task> scheduledTasks() { return {}; }
    // Tasks whose time has come; the scheduler advances or removes them.
    virtual std::vector<Scheduler::Task> takeDueScheduledPrompts() { return {}; }
    // Hands back firings taken but never run, due again.
    virtual void restoreScheduledPrompts(const std::vector<Scheduler::Task>&) { }
    virtual void deleteScheduledTask(const std::string&) { }
    virtual std::optional<WorktreeInfo> currentWorktree() { return std::nullopt; }
    virtual std::optional<ReasoningEffort> currentEffort() { return std::nullopt; }
    virtual void setEffort(std::optional<ReasoningEffort>) { }
    virtual std::vector<ToolGroupState> toolGroups() { return {}; }
    virtual void setToolGroup(const std::string&, bool) { }
    virtual std::map<std::string, MCPServerStatus> mcpStatuses() { return {}; }
    // Returns once MCP servers started in the background have finished
    // starting. Throws CancellationError when the token fires first.
    virtual void waitForTools(std::stop_token) { }
    // Runs an "mcp__…__jobs_wait" tool the session offers; none for any other
    // name, a missing tool or a failure.
    virtual std::optional<ToolOutput> checkJobs(const std::string&, const JSONValue&, std::stop_token)
    {
        return std::nullopt;
    }
};

// The engine as a driver: each operation calls the engine member of the same
// purpose and passes results and errors through unchanged.
class EngineAgentDriver final : public AgentDriver {
public:
    explicit EngineAgentDriver(std::shared_ptr<CodeEngine> engine);

    const std::shared_ptr<CodeEngine>& engine() const { return m_engine; }

    AgentResult send(const std::string& text, const EventHandler& onEvent, std::stop_token token) override;
    AgentResult sendWake(const std::string& text, const EventHandler& onEvent, std::stop_token token) override;
    PermissionMode currentPermissionMode() override;
    void setPermissionMode(PermissionMode mode) override;
    std::vector<TodoItem> currentTodos() override;
    bool allowForSession(const std::string& rule) override;
    bool allowAlways(const std::string& rule) override;
    std::vector<std::string> suggestFiles(const std::string& query, std::size_t limit) override;
    std::vector<SlashCommandInfo> slashCommands() override;
    std::string currentModel() override;
    void setModel(const std::string& name) override;
    std::optional<ContextUsage> currentContextUsage() override;
    std::vector<Message> history() override;
    std::vector<CheckpointInfo> checkpoints() override;
    RewindPreview previewRewind(std::int64_t checkpoint) override;
    RewindReport rewind(std::int64_t checkpoint, bool restoreConversation) override;
    std::vector<BackgroundJobs::Info> backgroundJobs() override;
    void stopBackgroundJob(const std::string& id) override;
    std::vector<Scheduler::Task> scheduledTasks() override;
    std::vector<Scheduler::Task> takeDueScheduledPrompts() override;
    void restoreScheduledPrompts(const std::vector<Scheduler::Task>& tasks) override;
    void deleteScheduledTask(const std::string& id) override;
    std::optional<WorktreeInfo> currentWorktree() override;
    std::optional<ReasoningEffort> currentEffort() override;
    void setEffort(std::optional<ReasoningEffort> effort) override;
    std::vector<ToolGroupState> toolGroups() override;
    void setToolGroup(const std::string& id, bool enabled) override;
    std::map<std::string, MCPServerStatus> mcpStatuses() override;
    void waitForTools(std::stop_token token) override;
    std::optional<ToolOutput> checkJobs(const std::string& toolName, const JSONValue& input,
        std::stop_token token) override;

private:
    std::shared_ptr<CodeEngine> m_engine;
};

} // namespace zephra
