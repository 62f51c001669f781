// What the host asks of a running session besides turns: mode, model and
// effort, rules, checkpoints and rewinds, the project's sessions, composer
// suggestions, jobs, tool groups, the worktree and scheduled prompts.
#include "ZephraCodeKit/Engine/CodeEngine.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraCodeKit/Engine/EngineError.h"
#include "ZephraCodeKit/Engine/FileSuggestions.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Permissions/SessionAllowRules.h"
#include "ZephraCodeKit/Sessions/SessionManagementError.h"
#include "ZephraCodeKit/Sessions/SessionNames.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <algorithm>

namespace zephra {

namespace {

// checkJobs accepts only a name that begins with this prefix and ends with this suffix, such as
// "mcp__build__jobs_wait". Any other name gets no result before any tool lookup.
constexpr std::string_view mcpPrefix = "mcp__";
constexpr std::string_view jobsWaitSuffix = "__jobs_wait";

} // namespace

// The mode goes into both the engine's own permissions and the shared mode box. checkJobs and the
// sub-agent tool read the mode from the box, so writing only one of them would let them disagree.
void CodeEngine::setPermissionMode(PermissionMode mode)
{
    std::lock_guard lock(m_mutex);
    m_permissions.mode = mode;
    m_modeBox->setMode(mode);
}

ContextUsage CodeEngine::contextUsage() const
{
    std::int64_t window = currentContextWindow();
    std::int64_t tokens = 0;
    {
        std::lock_guard lock(m_mutex);
        tokens = m_messages.settledTokens();
    }
    // The compaction threshold is 80% of the window, lowered to the configured ceiling when that
    // is smaller. For example, a window of 200000 gives 160000, and a ceiling of 100000 then
    // brings it down to 100000. The token count is only the settled history.
    auto compactAt = static_cast<std::int64_t>(static_cast<double>(window) * 0.8);
    if (m_configuration.compactionCeiling && *m_configuration.compactionCeiling < compactAt)
        compactAt = *m_configuration.compactionCeiling;
    return ContextUsage { tokens, window, compactAt, std::nullopt };
}

// Model and effort live in the configuration's shared selection object, not in engine fields, so
// these four methods take no engine lock.
std::string CodeEngine::modelName() const
{
    return m_configuration.modelSelection->name();
}

void CodeEngine::changeModel(const std::string& name)
{
    m_configuration.modelSelection->setName(name);
}

std::optional<ReasoningEffort> CodeEngine::effort() const
{
    return m_configuration.modelSelection->effort();
}

void CodeEngine::setEffort(std::optional<ReasoningEffort> effort)
{
    m_configuration.modelSelection->setEffort(effort);
}

// The rule is parsed first, so invalid text changes nothing. It is stored to the file before being
// allowed: if add throws, the session rule is never added.
bool CodeEngine::allowAlways(const std::string& rule)
{
    auto parsed = PermissionRule::parse(rule);
    if (!parsed)
        return false;
    m_permissionStore->add(rule);
    m_sessionRules->allow(*parsed);
    return true;
}

bool CodeEngine::allowForSession(const std::string& rule)
{
    auto parsed = PermissionRule::parse(rule);
    if (!parsed)
        return false;
    m_sessionRules->allow(*parsed);
    return true;
}

std::vector<CheckpointInfo> CodeEngine::checkpoints() const
{
    return m_checkpointStore->list();
}

RewindPreview CodeEngine::previewRewind(std::int64_t checkpoint) const
{
    return m_checkpointStore->preview(checkpoint);
}

RewindReport CodeEngine::rewind(std::int64_t checkpoint, bool restoreConversation)
{
    // The claim refuses while a turn runs and keeps turns from starting during the rewind. It
    // still works after shutdown.
    SessionClaim hold(*this, SessionClaim::AfterShutdown::allow);
    std::optional<std::size_t> keep;
    // `keep` is set only when the checkpoint recorded a message count from 0 up to the current
    // history size. With 20 messages, a count of 12 keeps 12. A count of 25, a missing count or an
    // unknown checkpoint throws before any file is rewound.
    if (restoreConversation) {
        std::size_t current = [&] {
            std::lock_guard lock(m_mutex);
            return m_messages.size();
        }();
        for (const auto& info : m_checkpointStore->list()) {
            if (info.id != checkpoint)
                continue;
            if (info.messageCount && *info.messageCount >= 0 && static_cast<std::size_t>(*info.messageCount) <= current)
                keep = static_cast<std::size_t>(*info.messageCount);
            break;
        }
        if (!keep)
            throw CheckpointRewindError(CheckpointRewindError::Kind::conversationUnavailable);
    }

    // Files are rewound before the history. When the conversation is not restored, the report
    // returns with the history untouched.
    RewindReport report = m_checkpointStore->rewind(checkpoint);
    if (!keep)
        return report;

    std::vector<Message> shortened;
    {
        // The history is cut and copied under the lock. The disk write below runs outside it.
        std::lock_guard lock(m_mutex);
        m_messages.truncate(*keep);
        shortened = m_messages.messages();
    }
    try {
        std::vector<std::string> notes;
        // An existing session file is rewritten with the shortened history. With no file, only a
        // non-empty history is appended, so an empty one creates no file.
        if (std::filesystem::exists(m_store->fileURL(m_sessionID)))
            notes = m_store->rewrite(m_sessionID, shortened);
        else if (!shortened.empty())
            m_store->append(shortened, m_sessionID);
        std::lock_guard lock(m_mutex);
        m_diagnostics.insert(m_diagnostics.end(), notes.begin(), notes.end());
    } catch (...) {
        // The conversation is already rewound in memory: the next save
        // writes it whole, so the file does not keep the dropped turns.
        std::lock_guard lock(m_saveMutex);
        m_fileBehind = true;
        throw;
    }
    // A successful write makes the file match memory, so the next save need not rewrite it whole.
    std::lock_guard lock(m_saveMutex);
    m_fileBehind = false;
    return report;
}

std::vector<SessionSummary> CodeEngine::sessions() const
{
    return m_store->list();
}

namespace {

// The checks of rename and delete, in the order the host's errors expect.
void requireStoredSession(const SessionStore& store, const std::string& id)
{
    // An invalid id is reported before a missing file. The existence check uses an error code, so
    // a failed probe counts as not found rather than throwing.
    if (!SessionStore::isValidID(id))
        throw SessionManagementError(SessionManagementError::Kind::invalidID);
    std::error_code error;
    if (!std::filesystem::exists(store.directory() / (id + ".jsonl"), error))
        throw SessionStore::StoreError::notFound(id);
}

} // namespace

void CodeEngine::renameSession(const std::string& id, const std::string& title)
{
    requireStoredSession(*m_store, id);
    auto cleaned = cleanTitle(title);
    if (cleaned.empty())
        throw SessionManagementError(SessionManagementError::Kind::emptyTitle);
    m_store->rename(id, cleaned);
}

void CodeEngine::deleteSession(const std::string& id)
{
    requireStoredSession(*m_store, id);
    // Only deleting this engine's own session needs the claim. It is taken after the checks, so a
    // missing session reports notFound rather than turnRunning.
    std::optional<SessionClaim> hold;
    if (id == m_sessionID)
        hold.emplace(*this, SessionClaim::AfterShutdown::allow);
    m_store->deleteSession(id);
    std::error_code ignored;
    // Errors removing the checkpoint folder are ignored, since the store has already deleted the
    // session.
    std::filesystem::remove_all(m_configuration.dataDirectory / "checkpoints" / id, ignored);
}

std::vector<SlashCommandInfo> CodeEngine::slashCommands() const
{
    return SlashCommandInfo::userCommands(m_skills);
}

std::vector<std::string> CodeEngine::suggestFiles(std::string_view query, std::size_t limit) const
{
    return FileSuggestions::suggest(m_configuration.projectDirectory, query, limit);
}

std::vector<BackgroundJobs::Info> CodeEngine::backgroundJobs() const
{
    return m_jobs->list();
}

void CodeEngine::stopBackgroundJob(const std::string& id)
{
    m_jobs->kill(id);
}

std::vector<ToolGroupState> CodeEngine::toolGroups() const
{
    auto groups = ToolGroups::make(toolNames());
    std::lock_guard lock(m_mutex);
    std::vector<ToolGroupState> states;
    for (auto& group : groups)
        states.push_back({ group.id, group.title, group.tools, !m_disabledGroups.contains(group.id) });
    return states;
}

void CodeEngine::setToolGroup(const std::string& id, bool enabled)
{
    // Two changes reach the filter in the order they were made.
    std::lock_guard order(m_toolGroupMutex);
    auto groups = ToolGroups::make(toolNames());
    std::vector<std::string> disabled;
    {
        std::lock_guard lock(m_mutex);
        if (enabled)
            m_disabledGroups.erase(id);
        else
            m_disabledGroups.insert(id);
        for (const auto& group : groups) {
            if (m_disabledGroups.contains(group.id))
                disabled.insert(disabled.end(), group.tools.begin(), group.tools.end());
        }
    }
    m_toolFilter->setDisabled(disabled);
}

std::optional<ToolOutput> CodeEngine::checkJobs(const std::string& toolName, const JSONValue& input,
    std::stop_token token)
{
    if (!toolName.starts_with(mcpPrefix) || !toolName.ends_with(jobsWaitSuffix))
        return std::nullopt;

    std::shared_ptr<const AgentTool> tool;
    std::shared_ptr<MCPManager> manager;
    // Tool, manager and a copy of the permissions are read together under one lock. The tool then
    // runs without holding it.
    PermissionEngine permissions = [&] {
        std::lock_guard lock(m_mutex);
        for (const auto& candidate : m_tools) {
            if (candidate->name() == toolName) {
                tool = candidate;
                break;
            }
        }
        manager = m_mcp;
        return m_permissions;
    }();
    if (!tool || !manager)
        return std::nullopt;
    // Only a tool of a connected server, which the user's approval let start.
    auto served = manager->tools();
    // The tool must be the very object the manager now serves, compared by pointer, not just a
    // tool with a matching name.
    if (std::none_of(served.begin(), served.end(), [&](const auto& candidate) { return candidate == tool; }))
        return std::nullopt;
    if (m_toolFilter->isDisabled(toolName))
        return std::nullopt;

    // The copy gets the current mode from the box plus the rules allowed for this session, so the
    // decision reflects changes made since start-up.
    permissions.mode = m_modeBox->mode();
    auto allowed = m_sessionRules->entries();
    permissions.rules.insert(permissions.rules.end(), allowed.begin(), allowed.end());
    ToolCall call { toolName, AgentLoop::primaryField(input), false };
    PermissionDecision decision = permissions.decide(call);
    switch (decision.behavior) {
    case PermissionBehavior::deny:
        return std::nullopt;
    case PermissionBehavior::ask:
        // An ask with no approver, or one the approver declines, gives no result.
        if (!m_configuration.approver || !m_configuration.approver(call, decision, token))
            return std::nullopt;
        break;
    case PermissionBehavior::allow:
        break;
    }
    // Cancellation propagates to the caller. Any other failure of the tool becomes no result.
    try {
        return tool->run(input, m_context, token);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<WorktreeInfo> CodeEngine::worktree() const
{
    // Without a workspace there is no worktree. The scheduler methods below likewise return empty
    // or do nothing when the context has no scheduler.
    if (!m_context.workspace)
        return std::nullopt;
    return m_context.workspace->worktree();
}

std::vector<Scheduler::Task> CodeEngine::scheduledTasks() const
{
    if (!m_context.scheduler)
        return {};
    return m_context.scheduler->list();
}

std::vector<Scheduler::Task> CodeEngine::takeDueScheduledPrompts()
{
    if (!m_context.scheduler)
        return {};
    return m_context.scheduler->takeDue();
}

void CodeEngine::restoreScheduledPrompts(const std::vector<Scheduler::Task>& tasks)
{
    if (m_context.scheduler)
        m_context.scheduler->restore(tasks);
}

void CodeEngine::deleteScheduledTask(const std::string& id)
{
    if (m_context.scheduler)
        m_context.scheduler->deleteTask(id);
}

} // namespace zephra
