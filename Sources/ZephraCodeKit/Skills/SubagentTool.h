#pragma once

#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Skills/SubagentDefinition.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraModelKit/ModelProvider.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class AutoClassifier;
class HookRunner;
class PermissionModeBox;
class SessionAllowRules;
class ToolFilter;
struct WorktreeInfo;

// The "Agent" tool: hands a task to a sub-agent, a nested agent loop run
// under one of the catalog's definitions (its prompt, tools, model, turn limit
// and permission mode), optionally inside a fresh git worktree. The sub-agent
// starts from an empty conversation and its events are dropped; only its
// final report comes back, carrying the usage and credits it spent.
//
// An immutable value: every call builds its own tool list, permission engine,
// context, provider and loop. The nested loop runs on the calling thread, so
// the call's stop token stops the sub-agent too. Creating an isolated
// worktree and closing it out ignore the token: a stopped call still finishes
// both, so no half-made worktree is left behind unreported.
class SubagentTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "Agent";
    static constexpr std::string_view defaultType = "general-purpose";
    static constexpr int defaultMaxTurns = 30;

    using Tools = std::vector<std::shared_ptr<const AgentTool>>;
    // The session's tools at the moment of a call; called from any thread.
    using ParentTools = std::function<Tools()>;
    // The session's provider factory: a definition's model name, or none for
    // the session's own model. Called from any thread.
    using ProviderFor = std::function<std::shared_ptr<const ModelProvider>(const std::optional<std::string>& model)>;

    // Over the session's live tool list. `worktreeRoot` absent: isolation is
    // not available. The shared holders may be null.
    SubagentTool(SubagentCatalog catalog, ParentTools liveParentTools, ProviderFor providerFor,
        PermissionEngine permissions, AgentLoop::Approver approver, ToolContext context,
        std::optional<std::filesystem::path> worktreeRoot = std::nullopt,
        std::shared_ptr<AutoClassifier> autoClassifier = {}, std::shared_ptr<PermissionModeBox> modeBox = {},
        std::shared_ptr<const HookRunner> hooks = {}, std::shared_ptr<SessionAllowRules> sessionAllowRules = {},
        std::shared_ptr<ToolFilter> toolFilter = {});
    // The same over a fixed list of tools.
    SubagentTool(SubagentCatalog catalog, Tools parentTools, ProviderFor providerFor, PermissionEngine permissions,
        AgentLoop::Approver approver, ToolContext context,
        std::optional<std::filesystem::path> worktreeRoot = std::nullopt,
        std::shared_ptr<AutoClassifier> autoClassifier = {}, std::shared_ptr<PermissionModeBox> modeBox = {},
        std::shared_ptr<const HookRunner> hooks = {}, std::shared_ptr<SessionAllowRules> sessionAllowRules = {},
        std::shared_ptr<ToolFilter> toolFilter = {});

    const SubagentCatalog& catalog() const { return m_catalog; }

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return false; }
    // The `context` argument is not used: the sub-agent gets the tool's own.
    // Input problems are error outputs; a provider factory that fails throws
    // (after an isolated worktree was closed out).
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    // The mode a sub-agent of `definition` runs in while the session is in
    // `sessionMode`: a definition may lower the mode but never raise it to
    // "bypassPermissions" or "auto".
    static PermissionMode modeFor(const SubagentDefinition& definition, PermissionMode sessionMode);

private:
    PermissionMode sessionMode() const;
    Tools toolsFor(const SubagentDefinition& definition, bool isolated) const;
    static ToolOutput output(const AgentStopReason& reason, const std::string& report, const std::string& note);
    static std::string closeOut(const WorktreeInfo& worktree);

    SubagentCatalog m_catalog;
    ParentTools m_parentTools;
    ProviderFor m_providerFor;
    PermissionEngine m_permissions;
    AgentLoop::Approver m_approver;
    ToolContext m_context;
    std::optional<std::filesystem::path> m_worktreeRoot;
    std::shared_ptr<AutoClassifier> m_autoClassifier;
    std::shared_ptr<PermissionModeBox> m_modeBox;
    std::shared_ptr<const HookRunner> m_hooks;
    std::shared_ptr<SessionAllowRules> m_sessionAllowRules;
    std::shared_ptr<ToolFilter> m_toolFilter;
};

} // namespace zephra
