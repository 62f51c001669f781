#pragma once

#include "ZephraCodeKit/MCP/MCPRemoteConnector.h"
#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/MCP/MCPServerLink.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// The MCP servers of a session: started together, each connected or failed,
// their tools offered under qualified names, shut down together. Everything
// `start` sets stays as it is, so a manager may be read from any thread.
class MCPManager {
public:
    struct StartOptions {
        // Where local servers run (the project folder).
        std::filesystem::path workingDirectory;
        // Added to local servers' environment, under each server's own "env".
        std::map<std::string, std::string> environment;
        // Seconds allowed to each request of a connection (the handshake gets
        // at least 30).
        double connectTimeout = 30;
        // Reaches remote servers; without one they fail.
        std::shared_ptr<MCPRemoteConnector> remote;
    };

    // Connects every server at once, one thread each, and returns once each
    // has connected or failed. Never fails. When `token` fires, the servers
    // still connecting fail with "MCP connection is closed".
    static std::shared_ptr<MCPManager> start(const std::map<std::string, MCPServerConfig>& servers,
        const StartOptions& options, const std::stop_token& token = {});

    // One tool per accepted server tool, sorted by qualified name.
    const std::vector<std::shared_ptr<const AgentTool>>& tools() const { return m_tools; }
    // Tool names that were dropped, in the order met.
    const std::vector<std::string>& diagnostics() const { return m_diagnostics; }
    // Every server given to `start`: the live status of a connected one, the
    // start-up status of the others.
    std::map<std::string, MCPServerStatus> statuses() const;
    // The server process of every connected server; 0 for remote ones.
    std::vector<std::int32_t> processIDs() const;
    // Closes every server, one after another; afterwards every tool call
    // fails with "MCP connection is closed".
    void shutdown();

    // The text of a remote server that refused the credentials while
    // sign-in is allowed.
    static constexpr const char* needsLoginText
        = "precisa de login: entre pelos Ajustes (Servidores MCP) ou com `zephra-code mcp login NOME`";

private:
    struct Outcome;
    static Outcome connectServer(const std::string& name, const MCPServerConfig& config, const StartOptions& options,
        const std::stop_token& token);
    static Outcome connectRemote(const std::string& name, const MCPServerConfig& config, const std::string& url,
        bool sse, const StartOptions& options, const std::stop_token& token);
    static Outcome connected(const std::string& name, std::shared_ptr<MCPClient> client,
        MCPServerLink::ConnectFunction connect, const std::stop_token& token);

    std::vector<std::shared_ptr<const AgentTool>> m_tools;
    std::vector<std::string> m_diagnostics;
    std::map<std::string, std::shared_ptr<MCPServerLink>> m_links;
    std::map<std::string, MCPServerStatus> m_startStatuses;
};

} // namespace zephra
