#pragma once

#include "ZephraCodeKit/Hooks/HookConfig.h"
#include "ZephraCodeKit/Hooks/HookRunner.h"
#include "ZephraCodeKit/Permissions/Settings.h"
#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zephra {

// Runs the user's hook commands of an event and folds their answers.
//
// Each command runs as "/bin/bash -c <command>" in the working folder, with
// this process's environment, `environment` over it, the usual tool folders
// on PATH and ZEPHRA_PROJECT_DIR / CLAUDE_PROJECT_DIR naming the folder. It
// reads the event as compact JSON on standard input and answers by its exit
// code: 0 reads standard output as an answer (JSON, or plain text that adds
// context to a prompt), 2 blocks with standard error (else standard output)
// as the reason, anything else and a time-out are warnings. All commands of
// an event run at once; their answers fold in configuration order.
class CommandHookRunner final : public HookRunner {
public:
    CommandHookRunner(HookConfig config, std::filesystem::path workingDirectory, ProcessEnvironment environment);

    // The runner of a session whose merged settings are `settings`: none when
    // they have no "hooks" key; otherwise one over what the value parses to,
    // its diagnostics appended to `diagnostics`.
    static std::shared_ptr<const CommandHookRunner> fromSettings(const Settings& settings,
        std::filesystem::path workingDirectory, ProcessEnvironment environment, std::vector<std::string>& diagnostics);

    // Throws CancellationError when the token stops the commands.
    HookOutcome run(const HookInput& input, std::stop_token token) const override;

    const HookConfig& config() const { return m_config; }
    const std::filesystem::path& workingDirectory() const { return m_workingDirectory; }
    const ProcessEnvironment& environment() const { return m_environment; }

    // The answer of one command that exited with 0, read into `outcome`.
    static void interpret(std::string_view standardOutput, HookEvent event, HookOutcome& outcome);

private:
    HookOutcome execute(const HookCommand& command, HookEvent event, const std::string& payload, const ProcessEnvironment& environment,
        std::stop_token token) const;

    HookConfig m_config;
    std::filesystem::path m_workingDirectory;
    ProcessEnvironment m_environment;
};

} // namespace zephra
