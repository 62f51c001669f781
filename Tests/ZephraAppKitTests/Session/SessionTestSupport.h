/*
 * Starts a real CodeEngine for session tests, first creating the project and home directories it
 * is given. Model requests go through an AnthropicProvider aimed at the given base URL with a
 * fixed test key. The sandbox is off, permissions are bypassed and the project is trusted. Every
 * tool approval and MCP server approval answers yes, so a turn never waits on a person.
 */
#pragma once

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScratchFolder.h"
#include "ZephraCodeKit/Engine/CodeEngine.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <filesystem>
#include <memory>
#include <string>

namespace zephra::testing {

// A real engine on a scratch project, its model requests going to `baseURL`
// (a stand-in on loopback).
inline std::shared_ptr<CodeEngine> startEngine(const std::filesystem::path& project,
    const std::filesystem::path& home, const std::string& baseURL)
{
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(home);
    // baseURL must parse, since the result is taken without a check.
    auto base = *URL::parse(baseURL);
    SandboxConfig sandbox;
    sandbox.enabled = false;
    EngineConfiguration configuration(EngineConfiguration::Arguments {
        .projectDirectory = project,
        .homeDirectory = home,
        .dataDirectory = home / ".zephra",
        .modelName = "claude-sonnet-4-5",
        .permissionMode = PermissionMode::bypassPermissions,
        .trustProject = true,
        .providerFactory = [base](const std::optional<std::string>& model) -> std::shared_ptr<const ModelProvider> {
            // Each requested model builds its own provider; with no model named, it uses the same
            // model as the configuration.
            return std::make_shared<AnthropicProvider>("sk-test", model.value_or("claude-sonnet-4-5"), base,
                std::nullopt, false, std::make_shared<HTTPClient>());
        },
        .sandbox = sandbox,
        .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
        .approveMCPServer = [](const std::string&, const MCPServerConfig&, std::stop_token) { return true; },
    });
    return CodeEngine::start(std::move(configuration));
}

} // namespace zephra::testing
