#pragma once

#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraCodeKit/Agent/ModelSelection.h"
#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Tooling/UserQuestion.h"
#include "ZephraCodeKit/Tools/WebSearchTool.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

class HTTPClient;
class MCPRemoteConnector;
class SecretStore;
class TerminalControlling;

// Everything a host decides when it opens a coding session. The engine keeps
// its own copy for its whole life and never changes it; only the shared
// `modelSelection` moves under it. Every function in it may be called from
// any thread, concurrently.
struct EngineConfiguration {
    // Makes a model back end; no name means the currently selected model.
    using ProviderFactory = std::function<std::shared_ptr<const ModelProvider>(const std::optional<std::string>& model)>;
    using ContextWindowLookup = std::function<std::optional<std::int64_t>(const std::string& model)>;
    // Whether an MCP server that needs approval may start. Blocks until the
    // user answers; a cancelled wait answers false.
    using ServerApprover = std::function<bool(const std::string& name, const MCPServerConfig& config, std::stop_token)>;

    // What the host gives when it makes a configuration: every field it must
    // decide. `worktreesDirectory` and `modelSelection` may stay absent.
    struct Arguments {
        std::filesystem::path projectDirectory;
        std::filesystem::path homeDirectory;
        std::filesystem::path dataDirectory;
        std::string modelName;
        std::int64_t contextWindow = 200000;
        ContextWindowLookup contextWindowFor {};
        std::optional<std::int64_t> compactionCeiling {};
        std::optional<PermissionMode> permissionMode {};
        bool trustProject = false;
        bool schedulerEnabled = false;
        std::optional<std::filesystem::path> worktreesDirectory {};
        ProviderFactory providerFactory {};
        std::shared_ptr<ModelSelection> modelSelection {};
        std::optional<SandboxConfig> sandbox {};
        std::shared_ptr<SecretStore> mcpCredentialStore {};
        std::shared_ptr<HTTPClient> mcpURLSession {};
        AgentLoop::Approver approver {};
        ServerApprover approveMCPServer {};
        std::optional<std::string> autoClassifierModel {};
        std::optional<std::string> extraInstructions {};
        int maxTurns = 50;
        std::map<std::string, std::string> environment {};
    };

    explicit EngineConfiguration(Arguments arguments);

    std::filesystem::path projectDirectory;
    std::filesystem::path homeDirectory;
    // Holds "projects", "checkpoints" and "scheduled".
    std::filesystem::path dataDirectory;
    std::string modelName;
    std::int64_t contextWindow = 200000;
    ContextWindowLookup contextWindowFor;
    std::optional<std::int64_t> compactionCeiling;
    std::optional<PermissionMode> permissionMode;
    // Project settings layers, project MCP servers and the shell blocks of
    // project skills are used only in a trusted project.
    bool trustProject = false;
    bool schedulerEnabled = false;
    // Present: the two terminal tools exist.
    std::shared_ptr<TerminalControlling> terminal;
    std::filesystem::path worktreesDirectory;
    ProviderFactory providerFactory;
    std::shared_ptr<ModelSelection> modelSelection;
    std::shared_ptr<SecretStore> mcpCredentialStore;
    std::shared_ptr<HTTPClient> mcpURLSession;
    // How remote MCP servers are reached; absent: over HTTP with
    // `mcpURLSession`, signed in from `mcpCredentialStore`.
    std::shared_ptr<MCPRemoteConnector> mcpRemoteConnector;
    // Present: replaces the settings' "sandbox" value.
    std::optional<SandboxConfig> sandbox;
    AgentLoop::Approver approver;
    // Present: the two question tools exist.
    AskUserFunction asker;
    // Present: the web search tool exists.
    WebSearchTool::SearchFunction webSearch;
    // Start-up returns before MCP servers connect; they attach afterwards.
    bool mcpInBackground = false;
    bool suggestsNextSteps = false;
    ServerApprover approveMCPServer;
    std::optional<std::string> autoClassifierModel;
    std::optional<std::string> extraInstructions;
    int maxTurns = 50;
    // Laid over the process environment of every child.
    std::map<std::string, std::string> environment;

    // The worktrees folder when the host gives none: "Zephra Code/Worktrees"
    // in the XDG data folder of that home.
    static std::filesystem::path defaultWorktreesDirectory(const std::filesystem::path& home);
};

} // namespace zephra
