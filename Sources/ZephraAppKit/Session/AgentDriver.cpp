/*
 * Adapts one shared CodeEngine to the agent-driver interface, forwarding each call with its
 * arguments unchanged and returning the engine's result. Most calls map one to one, though some
 * engine names differ: currentModel reads modelName, setModel calls changeModel and waitForTools
 * calls waitForMCP. Only checkJobs adds logic: it passes on a tool call only when the name has the
 * jobs-wait form and answers nothing otherwise. The file also gives UnsupportedCheckpoints its
 * user-facing message, which says the session has no restore points.
 */
#include "ZephraAppKit/Session/AgentDriver.h"

#include "ZephraCodeKit/Engine/CodeEngine.h"

namespace zephra {

namespace {

// A jobs-wait tool name must start with this prefix and end with the suffix below.
constexpr std::string_view jobsToolPrefix = "mcp__";
constexpr std::string_view jobsToolSuffix = "__jobs_wait";

} // namespace

UnsupportedCheckpoints::UnsupportedCheckpoints()
    : std::runtime_error("Esta sessão não tem pontos de restauração.")
{
}

// The driver holds a share of the engine, so the engine lives at least as long as the driver; a
// null engine is not checked.
EngineAgentDriver::EngineAgentDriver(std::shared_ptr<CodeEngine> engine)
    : m_engine(std::move(engine))
{
}

// Events reach onEvent through the engine, which gets the caller's stop token.
AgentResult EngineAgentDriver::send(const std::string& text, const EventHandler& onEvent, std::stop_token token)
{
    return m_engine->send(text, onEvent, std::move(token));
}

// Same path as send, but through the engine's wake entry point.
AgentResult EngineAgentDriver::sendWake(const std::string& text, const EventHandler& onEvent, std::stop_token token)
{
    return m_engine->sendWake(text, onEvent, std::move(token));
}

PermissionMode EngineAgentDriver::currentPermissionMode() { return m_engine->permissionMode(); }
void EngineAgentDriver::setPermissionMode(PermissionMode mode) { m_engine->setPermissionMode(mode); }
std::vector<TodoItem> EngineAgentDriver::currentTodos() { return m_engine->todos(); }
// Both permission calls return the engine's answer unchanged.
bool EngineAgentDriver::allowForSession(const std::string& rule) { return m_engine->allowForSession(rule); }
bool EngineAgentDriver::allowAlways(const std::string& rule) { return m_engine->allowAlways(rule); }

// The limit is passed through as given.
std::vector<std::string> EngineAgentDriver::suggestFiles(const std::string& query, std::size_t limit)
{
    return m_engine->suggestFiles(query, limit);
}

std::vector<SlashCommandInfo> EngineAgentDriver::slashCommands() { return m_engine->slashCommands(); }
std::string EngineAgentDriver::currentModel() { return m_engine->modelName(); }
void EngineAgentDriver::setModel(const std::string& name) { m_engine->changeModel(name); }
std::optional<ContextUsage> EngineAgentDriver::currentContextUsage() { return m_engine->contextUsage(); }
std::vector<Message> EngineAgentDriver::history() { return m_engine->history(); }
std::vector<CheckpointInfo> EngineAgentDriver::checkpoints() { return m_engine->checkpoints(); }

RewindPreview EngineAgentDriver::previewRewind(std::int64_t checkpoint) { return m_engine->previewRewind(checkpoint); }

// restoreConversation is passed through; this driver adds no check of the checkpoint number.
RewindReport EngineAgentDriver::rewind(std::int64_t checkpoint, bool restoreConversation)
{
    return m_engine->rewind(checkpoint, restoreConversation);
}

std::vector<BackgroundJobs::Info> EngineAgentDriver::backgroundJobs() { return m_engine->backgroundJobs(); }
void EngineAgentDriver::stopBackgroundJob(const std::string& id) { m_engine->stopBackgroundJob(id); }
std::vector<Scheduler::Task> EngineAgentDriver::scheduledTasks() { return m_engine->scheduledTasks(); }
std::vector<Scheduler::Task> EngineAgentDriver::takeDueScheduledPrompts() { return m_engine->takeDueScheduledPrompts(); }
void EngineAgentDriver::restoreScheduledPrompts(const std::vector<Scheduler::Task>& tasks)
{
    m_engine->restoreScheduledPrompts(tasks);
}
void EngineAgentDriver::deleteScheduledTask(const std::string& id) { m_engine->deleteScheduledTask(id); }
std::optional<WorktreeInfo> EngineAgentDriver::currentWorktree() { return m_engine->worktree(); }
std::optional<ReasoningEffort> EngineAgentDriver::currentEffort() { return m_engine->effort(); }
void EngineAgentDriver::setEffort(std::optional<ReasoningEffort> effort) { m_engine->setEffort(effort); }
std::vector<ToolGroupState> EngineAgentDriver::toolGroups() { return m_engine->toolGroups(); }
void EngineAgentDriver::setToolGroup(const std::string& id, bool enabled) { m_engine->setToolGroup(id, enabled); }
std::map<std::string, MCPServerStatus> EngineAgentDriver::mcpStatuses() { return m_engine->mcpStatuses(); }
// The interface's tool wait maps to the engine's MCP wait and can be stopped through the token.
void EngineAgentDriver::waitForTools(std::stop_token token) { m_engine->waitForMCP(std::move(token)); }

std::optional<ToolOutput> EngineAgentDriver::checkJobs(const std::string& toolName, const JSONValue& input,
    std::stop_token token)
{
    // The size check rejects names where prefix and suffix overlap: "mcp__jobs_wait" has both, but
    // its 14 characters are under 16. "mcp__x__jobs_wait", with 17, passes.
    if (!toolName.starts_with(jobsToolPrefix) || !toolName.ends_with(jobsToolSuffix)
        || toolName.size() < jobsToolPrefix.size() + jobsToolSuffix.size())
        return std::nullopt;
    // Any other tool name yields nothing, so the caller can treat the call as not a jobs wait.
    return m_engine->checkJobs(toolName, input, std::move(token));
}

} // namespace zephra
