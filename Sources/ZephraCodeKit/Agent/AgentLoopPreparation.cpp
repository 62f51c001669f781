#include "ZephraCodeKit/Agent/AgentLoop.h"

#include "ZephraCodeKit/Agent/AutoRequest.h"
#include "ZephraCodeKit/Hooks/HookRunner.h"
#include "ZephraCodeKit/Permissions/AutoClassifier.h"
#include "ZephraCodeKit/Permissions/SessionAllowRules.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"

namespace zephra {

namespace {

// Runs in the user's own shell with full access, so in "auto" mode it is put
// to the user like a Bash call that leaves the sandbox, never to the classifier.
constexpr std::string_view fullAccessTool = "RunInTerminal";

bool asksToLeaveSandbox(const std::string& name, const ToolContext& context, const JSONValue& input)
{
    if (name != "Bash" || !context.sandbox)
        return false;
    const auto* flag = input.find("dangerouslyDisableSandbox");
    return flag && flag->kind() == JSONValue::Kind::boolean && flag->boolValue() == true;
}

} // namespace

AgentLoop::Preparation AgentLoop::prepare(const std::string& name, const JSONValue& modelInput,
    const std::string& request, const std::stop_token& token)
{
    auto settle = [](std::string text, std::int64_t credits = 0, std::optional<AgentStopReason> stop = {}) {
        return Preparation(Execution { ToolOutput::error(std::move(text)), std::move(stop), credits, {} });
    };

    auto found = m_tools.find(name);
    if (found == m_tools.end())
        return settle("Unknown tool: " + name);
    if (m_toolFilter && m_toolFilter->isDisabled(name))
        return settle("The tool " + name
            + " is turned off for this session by the user. Do not call it again; tell the user if you need it.");
    if (isDeferrableToolName(name))
        m_deferred->load({ name });

    JSONValue input = modelInput;
    std::optional<PermissionBehavior> hookDecision;
    std::optional<std::string> hookReason;
    if (m_hooks) {
        HookInput hook = hookInput(HookEvent::preToolUse);
        hook.toolName = name;
        hook.toolInput = modelInput;
        HookOutcome outcome = m_hooks->run(hook, token);
        if (outcome.stopRequested)
            return settle("Stopped by hook: " + outcome.stopReason.value_or("no reason given"), 0,
                AgentStopReason::stoppedByHook(outcome.stopReason));
        if (outcome.blocked)
            return settle("Blocked by hook: " + outcome.blockReason.value_or("no reason given"));
        if (outcome.updatedInput)
            input = *outcome.updatedInput;
        hookDecision = outcome.permissionDecision;
        hookReason = outcome.permissionReason;
    }

    bool unsandboxed = asksToLeaveSandbox(name, m_context, input);
    ToolCall call { name, primaryField(input), unsandboxed };
    ToolContext context = m_context.resolved();

    auto engine = std::make_shared<PermissionEngine>(m_permissions);
    PermissionMode mode = m_currentMode ? m_currentMode() : engine->mode;
    engine->mode = mode;
    if (m_context.workspace) {
        if (auto worktree = m_context.workspace->worktree())
            engine->setWorkingDirectory(worktree->path);
    }
    // A command line's relative paths are decided from the folder the shell
    // is really in, which an earlier call's "cd" may have moved.
    if (context.shell)
        engine->setShellDirectory(context.shell->currentDirectory());
    if (m_sessionAllowRules) {
        auto entries = m_sessionAllowRules->entries();
        engine->rules.insert(engine->rules.end(), entries.begin(), entries.end());
    }

    auto clear = [&](std::int64_t credits) {
        context.isReadDenied = [engine](std::string_view path) { return engine->isReadDenied(path); };
        return Preparation(Cleared { name, found->second, input, context, credits });
    };
    auto askUser = [&](const PermissionDecision& decision, std::int64_t credits) {
        bool allowed = m_approver && m_approver(call, decision, token);
        if (allowed)
            return clear(credits);
        return settle("Permission denied by the user for " + name, credits);
    };

    bool bypassing = mode == PermissionMode::bypassPermissions;
    PermissionDecision decision = engine->decide(call);
    if (decision.behavior == PermissionBehavior::allow && unsandboxed && !bypassing)
        decision = PermissionDecision(PermissionBehavior::ask, "This command asks to run outside the sandbox.", false);

    // A hook never lifts a denial of the engine.
    if (hookDecision && decision.behavior != PermissionBehavior::deny) {
        switch (*hookDecision) {
        case PermissionBehavior::allow:
            if (!unsandboxed || bypassing)
                return clear(0);
            break;
        case PermissionBehavior::ask:
            if (!bypassing)
                return askUser(PermissionDecision(PermissionBehavior::ask,
                                   "hook: " + hookReason.value_or("confirmation requested"), false),
                    0);
            break;
        case PermissionBehavior::deny:
            return settle("Permission denied: hook: " + hookReason.value_or("denied"));
        }
    }

    switch (decision.behavior) {
    case PermissionBehavior::allow:
        return clear(0);
    case PermissionBehavior::deny:
        return settle("Permission denied: " + decision.reason);
    case PermissionBehavior::ask:
        break;
    }

    bool classifiable = mode == PermissionMode::autoMode && decision.classifiable && !unsandboxed
        && name != fullAccessTool && m_autoClassifier;
    if (!classifiable)
        return askUser(decision, 0);

    ToolCall view { name, call.primary ? call.primary : compactJSON(input), false };
    std::string userRequest = AutoRequest::user.get().value_or(request);
    AutoVerdict verdict = m_autoClassifier->verdict(view, userRequest, context.workingDirectory.string(), token);
    std::int64_t credits = m_autoClassifier->takeCredits();
    switch (verdict.kind) {
    case AutoVerdict::Kind::allow:
        return clear(credits);
    case AutoVerdict::Kind::block:
        return settle("Permission denied by auto mode: " + verdict.reason, credits);
    case AutoVerdict::Kind::unsure:
        break;
    }
    return askUser(decision, credits);
}

} // namespace zephra
