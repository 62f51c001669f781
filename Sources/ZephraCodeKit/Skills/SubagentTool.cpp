#include "ZephraCodeKit/Skills/SubagentTool.h"

#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraCodeKit/Tooling/ShellState.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraCodeKit/Tools/WorktreeManager.h"
#include "ZephraModelKit/Support/UUID.h"

#include <algorithm>
#include <limits>
#include <set>

namespace zephra {

namespace {

const std::string* stringMember(const JSONValue& input, std::string_view key)
{
    const JSONValue* value = input.find(key);
    return value ? value->asString() : nullptr;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += separator;
        text += items[i];
    }
    return text;
}

std::string counted(std::int64_t n, const std::string& noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int turnLimit(const std::optional<std::int64_t>& maxTurns)
{
    if (!maxTurns)
        return SubagentTool::defaultMaxTurns;
    return static_cast<int>(std::clamp<std::int64_t>(
        *maxTurns, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The text of the last assistant message; earlier ones are not consulted.
std::string reportOf(const AgentResult& result)
{
    for (auto message = result.messages.rbegin(); message != result.messages.rend(); ++message) {
        if (message->role != Role::assistant)
            continue;
        std::string text = message->text();
        return text.empty() ? "(subagent returned no text)" : text;
    }
    return "(subagent returned no text)";
}

std::string systemPrompt(const SubagentDefinition& definition, const std::optional<WorktreeInfo>& worktree)
{
    std::string prompt = definition.prompt
        + "\n\nYou are running as a subagent. Work autonomously and finish with a concise report; "
          "that final message is the only thing returned to the parent.";
    if (worktree)
        prompt += "\nYour working directory is an isolated git worktree (" + worktree->path.string() + ", branch "
            + worktree->branch
            + "): changes you make there do not touch the parent's checkout. Commit your work if it should be kept.";
    return prompt;
}

// The sub-agent's own context inside the worktree: shared stores, but its own
// read tracker, shell directory and workspace, and no terminal.
ToolContext isolatedContext(const ToolContext& base, const WorktreeInfo& worktree)
{
    ToolContext context(worktree.path, std::make_shared<ReadTracker>(), std::make_shared<ShellState>(worktree.path),
        base.todos);
    context.checkpoints = base.checkpoints;
    context.sandbox = base.sandbox;
    context.background = base.background;
    context.scheduler = base.scheduler;
    context.workspace = std::make_shared<WorkspaceState>();
    context.workspace->enter(worktree);
    return context;
}

} // namespace

SubagentTool::SubagentTool(SubagentCatalog catalog, ParentTools liveParentTools, ProviderFor providerFor,
    PermissionEngine permissions, AgentLoop::Approver approver, ToolContext context,
    std::optional<std::filesystem::path> worktreeRoot, std::shared_ptr<AutoClassifier> autoClassifier,
    std::shared_ptr<PermissionModeBox> modeBox, std::shared_ptr<const HookRunner> hooks,
    std::shared_ptr<SessionAllowRules> sessionAllowRules, std::shared_ptr<ToolFilter> toolFilter)
    : m_catalog(std::move(catalog))
    , m_parentTools(std::move(liveParentTools))
    , m_providerFor(std::move(providerFor))
    , m_permissions(std::move(permissions))
    , m_approver(std::move(approver))
    , m_context(std::move(context))
    , m_worktreeRoot(std::move(worktreeRoot))
    , m_autoClassifier(std::move(autoClassifier))
    , m_modeBox(std::move(modeBox))
    , m_hooks(std::move(hooks))
    , m_sessionAllowRules(std::move(sessionAllowRules))
    , m_toolFilter(std::move(toolFilter))
{
}

SubagentTool::SubagentTool(SubagentCatalog catalog, Tools parentTools, ProviderFor providerFor,
    PermissionEngine permissions, AgentLoop::Approver approver, ToolContext context,
    std::optional<std::filesystem::path> worktreeRoot, std::shared_ptr<AutoClassifier> autoClassifier,
    std::shared_ptr<PermissionModeBox> modeBox, std::shared_ptr<const HookRunner> hooks,
    std::shared_ptr<SessionAllowRules> sessionAllowRules, std::shared_ptr<ToolFilter> toolFilter)
    : SubagentTool(std::move(catalog), ParentTools([tools = std::move(parentTools)] { return tools; }),
        std::move(providerFor), std::move(permissions), std::move(approver), std::move(context),
        std::move(worktreeRoot), std::move(autoClassifier), std::move(modeBox), std::move(hooks),
        std::move(sessionAllowRules), std::move(toolFilter))
{
}

std::string SubagentTool::description() const
{
    return "Launch a specialized subagent to handle a task autonomously in its own context window. "
           "Only its final report comes back to you. Available agent types:\n"
        + m_catalog.listing();
}

JSONValue SubagentTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "description",
                    JSONValue::object(
                        { { "type", "string" }, { "description", "Short (3-5 word) description of the task" } }) },
                { "prompt",
                    JSONValue::object({ { "type", "string" },
                        { "description", "The full task for the subagent, with all the context it needs" } }) },
                { "subagent_type",
                    JSONValue::object({ { "type", "string" },
                        { "description", "Which agent type to use; defaults to general-purpose" } }) },
                { "isolation",
                    JSONValue::object({ { "type", "string" }, { "enum", JSONValue::array({ "worktree" }) },
                        { "description",
                            "\"worktree\" runs the subagent in its own git worktree (a separate copy of the "
                            "repository on its own branch), so its changes never touch your working copy. The "
                            "worktree is removed if the subagent changes nothing and kept, with its path and branch "
                            "reported, if it does. Use it for work that edits files in parallel with you or with "
                            "other subagents." } }) },
            }) },
        { "required", JSONValue::array({ "description", "prompt" }) },
    });
    return schema;
}

PermissionMode SubagentTool::modeFor(const SubagentDefinition& definition, PermissionMode sessionMode)
{
    if (!definition.permissionMode || *definition.permissionMode == PermissionMode::bypassPermissions
        || *definition.permissionMode == PermissionMode::autoMode)
        return sessionMode;
    return *definition.permissionMode;
}

PermissionMode SubagentTool::sessionMode() const
{
    return m_modeBox ? m_modeBox->mode() : m_permissions.mode;
}

SubagentTool::Tools SubagentTool::toolsFor(const SubagentDefinition& definition, bool isolated) const
{
    std::optional<std::set<std::string, std::less<>>> allowed;
    if (definition.tools) {
        allowed.emplace();
        for (const std::string& entry : *definition.tools)
            allowed->insert(entry.substr(0, entry.find('(')));
    }
    const std::set<std::string, std::less<>> disallowed(
        definition.disallowedTools.begin(), definition.disallowedTools.end());

    Tools tools;
    for (auto& tool : m_parentTools ? m_parentTools() : Tools()) {
        if (!tool)
            continue;
        std::string name = tool->name();
        if (name == toolName || (allowed && !allowed->contains(name)) || disallowed.contains(name))
            continue;
        // Inside its own worktree a sub-agent must not wander off into another.
        if (isolated && (name == "EnterWorktree" || name == "ExitWorktree"))
            continue;
        tools.push_back(std::move(tool));
    }
    return tools;
}

ToolOutput SubagentTool::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    const std::string* prompt = stringMember(input, "prompt");
    if (!prompt || prompt->empty())
        return ToolOutput::error("prompt is required");

    const std::string* requestedType = stringMember(input, "subagent_type");
    std::string type = requestedType ? *requestedType : std::string(defaultType);
    const SubagentDefinition* found = m_catalog.definition(type);
    if (!found) {
        std::vector<std::string> names;
        for (const SubagentDefinition& definition : m_catalog.definitions)
            names.push_back(definition.name);
        return ToolOutput::error("Unknown subagent_type '" + type + "'. Available: " + joined(names, ", "));
    }
    const SubagentDefinition definition = *found;

    const std::string* isolation = stringMember(input, "isolation");
    if (isolation && *isolation != "worktree")
        return ToolOutput::error("isolation must be \"worktree\" (or omitted), got '" + *isolation + "'.");
    const bool isolated = isolation != nullptr;

    Tools tools = toolsFor(definition, isolated);

    // The sub-agent follows later changes of the session's mode.
    AgentLoop::ModeReader currentMode = [modeBox = m_modeBox, fallback = m_permissions.mode, definition] {
        return modeFor(definition, modeBox ? modeBox->mode() : fallback);
    };
    PermissionEngine permissions = m_permissions;
    permissions.mode = currentMode();

    std::optional<WorktreeInfo> worktree;
    if (isolated) {
        if (!m_worktreeRoot)
            return ToolOutput::error("Worktree isolation is not available in this session.");
        std::string name = "agent-" + UUID::random().lowerText().substr(0, 6);
        auto created = WorktreeManager::create(name, m_context.resolved().workingDirectory, *m_worktreeRoot);
        if (auto* failure = std::get_if<WorktreeFailure>(&created))
            return ToolOutput::error("Could not isolate the subagent: " + failure->message);
        worktree = std::get<WorktreeManager::Created>(created).info;
    }

    AgentResult result;
    try {
        auto provider = m_providerFor ? m_providerFor(definition.model) : nullptr;
        if (!provider)
            throw std::runtime_error("no model provider for the subagent");
        AgentLoop loop(AgentLoop::Configuration {
            .provider = std::move(provider),
            .tools = std::move(tools),
            .permissions = std::move(permissions),
            .approver = m_approver,
            .context = worktree ? isolatedContext(m_context, *worktree) : m_context,
            .systemPrompt = systemPrompt(definition, worktree),
            .maxTurns = turnLimit(definition.maxTurns),
            .hooks = m_hooks,
            .compactor = std::nullopt,
            .sessionID = UUID::random().upperText(),
            .transcriptPath = std::string(),
            .sessionAllowRules = m_sessionAllowRules,
            .announcesBackgroundJobs = false,
            .toolFilter = m_toolFilter,
            .autoClassifier = m_autoClassifier,
            .currentMode = std::move(currentMode),
            .firesTurnHooks = false,
        });
        result = loop.run(*prompt, {}, {}, token);
    } catch (...) {
        if (worktree)
            closeOut(*worktree);
        throw;
    }

    std::string note = worktree ? "\n\n" + closeOut(*worktree) : std::string();
    ToolOutput out = output(result.stopReason, reportOf(result), note);
    out.usage = result.usage;
    out.creditsCharged = result.creditsCharged;
    return out;
}

ToolOutput SubagentTool::output(const AgentStopReason& reason, const std::string& report, const std::string& note)
{
    std::string detail = reason.text.value_or("");
    switch (reason.kind) {
    case AgentStopReason::Kind::completed:
        return ToolOutput(report + note, false);
    case AgentStopReason::Kind::maxTurns:
        return ToolOutput(report + "\n\n[Subagent stopped: turn limit reached before it finished.]" + note, false);
    case AgentStopReason::Kind::stoppedByHook:
        return ToolOutput(
            report + "\n\n[Subagent stopped by hook" + (reason.text ? ": " + detail : std::string()) + ".]" + note,
            false);
    case AgentStopReason::Kind::failed:
        return ToolOutput::error("Subagent failed: " + detail + note);
    case AgentStopReason::Kind::blockedByHook:
        return ToolOutput::error("Subagent prompt blocked by hook: " + detail + note);
    case AgentStopReason::Kind::cancelled:
        return ToolOutput::error("Subagent was cancelled." + note);
    }
    return ToolOutput::error("Subagent failed: " + detail + note);
}

std::string SubagentTool::closeOut(const WorktreeInfo& worktree)
{
    auto state = WorktreeManager::state(worktree);
    if (state.dirtyFiles > 0 || state.aheadCommits > 0) {
        std::vector<std::string> counts;
        if (state.dirtyFiles > 0)
            counts.push_back(counted(state.dirtyFiles, "uncommitted file"));
        if (state.aheadCommits > 0)
            counts.push_back(counted(state.aheadCommits, "commit"));
        return "[The subagent worked in an isolated worktree that has changes (" + joined(counts, ", ")
            + "): " + worktree.root.string() + " on branch " + worktree.branch
            + ". The main checkout is untouched. Review it with git, merge the branch, or remove it with `git "
              "worktree remove`.]";
    }
    if (auto failure = WorktreeManager::remove(worktree, false))
        return "[The subagent's isolated worktree could not be removed (" + *failure + "); it is at "
            + worktree.root.string() + ".]";
    return "[The subagent's isolated worktree was removed: it made no changes.]";
}

} // namespace zephra
