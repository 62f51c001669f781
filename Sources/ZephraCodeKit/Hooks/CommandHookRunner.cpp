#include "ZephraCodeKit/Hooks/CommandHookRunner.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <unordered_set>

namespace zephra {

namespace {

constexpr std::int64_t maxOutputBytes = 67108864;

std::string trimmedText(std::string_view bytes)
{
    std::string decoded = utf8::decodeLossy(bytes);
    return std::string(text::trimmingWhitespaceAndNewlines(decoded));
}

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    auto member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

int restrictiveness(PermissionBehavior behavior)
{
    switch (behavior) {
    case PermissionBehavior::allow:
        return 0;
    case PermissionBehavior::ask:
        return 1;
    case PermissionBehavior::deny:
        return 2;
    }
    return 0;
}

// The answers of all commands, in configuration order, as one outcome.
HookOutcome fold(std::vector<HookOutcome>& outcomes)
{
    HookOutcome folded;
    for (HookOutcome& outcome : outcomes) {
        if (outcome.blocked) {
            if (!folded.blockReason)
                folded.blockReason = std::move(outcome.blockReason);
            folded.blocked = true;
        }
        if (outcome.permissionDecision
            && (!folded.permissionDecision
                || restrictiveness(*outcome.permissionDecision) > restrictiveness(*folded.permissionDecision))) {
            folded.permissionDecision = outcome.permissionDecision;
            folded.permissionReason = std::move(outcome.permissionReason);
        }
        if (!folded.updatedInput)
            folded.updatedInput = std::move(outcome.updatedInput);
        for (std::string& context : outcome.additionalContext)
            folded.additionalContext.push_back(std::move(context));
        if (outcome.stopRequested) {
            if (!folded.stopReason)
                folded.stopReason = std::move(outcome.stopReason);
            folded.stopRequested = true;
        }
        for (std::string& warning : outcome.warnings)
            folded.warnings.push_back(std::move(warning));
    }
    return folded;
}

}

CommandHookRunner::CommandHookRunner(HookConfig config, std::filesystem::path workingDirectory, ProcessEnvironment environment)
    : m_config(std::move(config))
    , m_workingDirectory(std::move(workingDirectory))
    , m_environment(std::move(environment))
{
}

std::shared_ptr<const CommandHookRunner> CommandHookRunner::fromSettings(const Settings& settings,
    std::filesystem::path workingDirectory, ProcessEnvironment environment, std::vector<std::string>& diagnostics)
{
    auto value = settings.raw["hooks"];
    if (!value)
        return nullptr;
    auto parsed = HookConfig::parse(*value);
    diagnostics.insert(diagnostics.end(), parsed.diagnostics.begin(), parsed.diagnostics.end());
    return std::make_shared<const CommandHookRunner>(std::move(parsed.config), std::move(workingDirectory), std::move(environment));
}

HookOutcome CommandHookRunner::run(const HookInput& input, std::stop_token token) const
{
    std::vector<const HookCommand*> commands;
    std::unordered_set<std::string_view> seen;
    for (const HookMatcherGroup& group : m_config.groups(input.event)) {
        bool selects = !group.matcher || group.matcher->empty() || *group.matcher == "*"
            || (input.toolName && HookMatcher::matches(group.matcher, *input.toolName));
        if (!selects)
            continue;
        for (const HookCommand& command : group.hooks) {
            if (seen.insert(command.command).second)
                commands.push_back(&command);
        }
    }
    if (commands.empty())
        return {};

    std::string payload;
    try {
        payload = input.json().serialized();
    } catch (const JSONError&) {
        payload = "{}";
    }
    ProcessEnvironment environment = SpawnSupport::currentEnvironment();
    for (const auto& [name, value] : m_environment)
        environment[name] = value;
    environment = HostTools::withToolPath(std::move(environment));
    environment["ZEPHRA_PROJECT_DIR"] = m_workingDirectory.string();
    environment["CLAUDE_PROJECT_DIR"] = m_workingDirectory.string();

    std::vector<HookOutcome> outcomes(commands.size());
    {
        TaskScope scope(TaskScope::Options { .parent = token });
        for (std::size_t i = 0; i < commands.size(); ++i) {
            scope.spawn([this, &outcomes, &payload, &environment, event = input.event, command = commands[i], i](std::stop_token stop) {
                outcomes[i] = execute(*command, event, payload, environment, stop);
            });
        }
        scope.wait();
    }
    checkCancellation(token);
    return fold(outcomes);
}

HookOutcome CommandHookRunner::execute(const HookCommand& command, HookEvent event, const std::string& payload,
    const ProcessEnvironment& environment, std::stop_token token) const
{
    ProcessRunner::Options options;
    options.executable = "/bin/bash";
    options.arguments = { "-c", command.command };
    options.directory = m_workingDirectory;
    options.environment = environment;
    options.timeout = static_cast<double>(command.timeoutSeconds);
    options.standardInput = payload;
    options.separateStderr = true;
    options.maxOutputBytes = maxOutputBytes;
    ProcessResult result = ProcessRunner::run(options, token);

    HookOutcome outcome;
    if (result.cancelled)
        return outcome;
    std::string standardOutput = trimmedText(result.output);
    std::string standardError = trimmedText(result.launchFailed ? result.output : result.stderrBytes);
    if (result.timedOut) {
        outcome.warnings.push_back(
            "hook '" + command.command + "' timed out after " + std::to_string(command.timeoutSeconds) + "s");
        return outcome;
    }
    switch (result.exitCode) {
    case 0:
        interpret(standardOutput, event, outcome);
        break;
    case 2:
        outcome.blocked = true;
        outcome.blockReason = standardError.empty() ? standardOutput : standardError;
        break;
    default:
        outcome.warnings.push_back(
            "hook '" + command.command + "' exited with code " + std::to_string(result.exitCode) + ": " + standardError);
    }
    return outcome;
}

void CommandHookRunner::interpret(std::string_view standardOutput, HookEvent event, HookOutcome& outcome)
{
    std::optional<JSONValue> answer;
    if (standardOutput.starts_with('{')) {
        try {
            answer = JSONValue::parse(standardOutput);
        } catch (const JSONError&) {
        }
    }
    if (!answer) {
        if (!standardOutput.empty() && (event == HookEvent::userPromptSubmit || event == HookEvent::sessionStart))
            outcome.additionalContext.emplace_back(standardOutput);
        return;
    }
    if (auto proceed = (*answer)["continue"]; proceed && proceed->boolValue() == false) {
        outcome.stopRequested = true;
        outcome.stopReason = stringMember(*answer, "stopReason");
    }
    if (stringMember(*answer, "decision") == "block") {
        if (event == HookEvent::preToolUse) {
            outcome.permissionDecision = PermissionBehavior::deny;
            outcome.permissionReason = stringMember(*answer, "reason");
        } else {
            outcome.blocked = true;
            outcome.blockReason = stringMember(*answer, "reason");
        }
    }
    auto specific = (*answer)["hookSpecificOutput"];
    if (!specific || !specific->asObject())
        return;
    if (auto verdict = stringMember(*specific, "permissionDecision")) {
        if (auto behavior = permissionBehaviorFromText(*verdict)) {
            outcome.permissionDecision = behavior;
            outcome.permissionReason = stringMember(*specific, "permissionDecisionReason");
        }
    }
    if (auto updated = (*specific)["updatedInput"])
        outcome.updatedInput = std::move(updated);
    if (auto context = stringMember(*specific, "additionalContext"))
        outcome.additionalContext.push_back(std::move(*context));
}

} // namespace zephra
