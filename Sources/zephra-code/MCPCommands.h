#pragma once

#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/MCP/MCPServerStatus.h"
#include "zephra-code/CLIArguments.h"

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace zephra {

class HTTPClient;
class SecretStore;

// What the MCP subcommands need of remote servers, so that the commands are
// the same whether they reach real servers or a test's doubles.
struct MCPRemoteOperations {
    using Output = std::function<void(const std::string&)>;
    // Connects once with the stored sign-in and closes again. Never throws.
    std::function<MCPServerStatus(const std::string& name, const MCPServerConfig&, std::stop_token)> check;
    // Signs in through `userAgent`, keeps the tokens, then checks the server.
    // Throws an exception whose what() is for the user when sign-in fails.
    std::function<MCPServerStatus(const std::string& name, const MCPServerConfig&,
        std::shared_ptr<MCPOAuthUserAgent> userAgent, std::stop_token)>
        login;
    // Forgets the stored sign-in. Never throws.
    std::function<void(const std::string& name, const MCPServerConfig&)> logout;

    // The real ones, with sign-ins kept in `store`.
    static MCPRemoteOperations remote(std::shared_ptr<SecretStore> store, std::shared_ptr<HTTPClient> client);
};

namespace MCPCommands {

// Carries out one subcommand over the configured servers (the "mcpServers"
// of the user settings), printing only through `output`, which may be called
// from any thread. Never throws; returns the exit status, 0 or 1.
// `userAgent` shows the sign-in page; the address it opens is also printed.
int run(const MCPCommand& command, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations& remote, std::shared_ptr<MCPOAuthUserAgent> userAgent,
    const MCPRemoteOperations::Output& output, std::stop_token token = {});

// One server's state as `list` shows it.
std::string describe(const MCPServerStatus& status);

} // namespace MCPCommands

} // namespace zephra
