#include "zephra-code/MCPCommands.h"

#include "ZephraModelKit/Support/Text.h"

#include <exception>
#include <optional>
#include <type_traits>

namespace zephra {

namespace {

std::string toolCountText(int count) { return std::to_string(count) + " tool" + (count == 1 ? "" : "s"); }

std::string padded(std::string text, std::size_t width)
{
    std::size_t length = text::graphemeCount(text);
    text.append(length < width ? width - length : 1, ' ');
    return text;
}

// The configuration of a remote server, or nothing after saying why not.
std::optional<MCPServerConfig> remote(const std::string& name, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations::Output& output)
{
    auto found = servers.find(name);
    if (found == servers.end()) {
        std::string names;
        for (const auto& [configured, config] : servers)
            names += (names.empty() ? "" : ", ") + configured;
        output("No MCP server named '" + name + "'. Configured: " + (names.empty() ? "(none)" : names) + ".");
        return std::nullopt;
    }
    if (std::holds_alternative<MCPServerConfig::Stdio>(found->second.transport)) {
        output("'" + name + "' is a local server and does not use login.");
        return std::nullopt;
    }
    return found->second;
}

int list(const std::map<std::string, MCPServerConfig>& servers, const MCPRemoteOperations& operations,
    const MCPRemoteOperations::Output& output, std::stop_token token)
{
    if (servers.empty()) {
        output("No MCP servers configured. Add them under \"mcpServers\" in ~/.zephra/settings.json.");
        return 0;
    }
    // One server after another, so the lines come in name order.
    for (const auto& [name, config] : servers) {
        std::string line = padded(name, 16);
        if (const auto* stdio = std::get_if<MCPServerConfig::Stdio>(&config.transport)) {
            line += "stdio  local command: " + stdio->command;
        } else {
            bool http = std::holds_alternative<MCPServerConfig::HTTP>(config.transport);
            line += padded(http ? "http" : "sse", 7) + MCPCommands::describe(operations.check(name, config, token));
        }
        output(line);
    }
    return 0;
}

int login(const std::string& name, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations& operations, const MCPRemoteOperations::Output& output, std::stop_token token)
{
    auto config = remote(name, servers, output);
    if (!config)
        return 1;
    output("Opening your browser to sign in to '" + name + "'…");
    MCPServerStatus status;
    try {
        status = operations.login(name, *config, output, token);
    } catch (const std::exception& error) {
        output("Could not sign in to '" + name + "': " + error.what());
        return 1;
    }
    if (status.kind == MCPServerStatus::Kind::connected) {
        output("Signed in to '" + name + "'. " + toolCountText(status.toolCount) + " available.");
        return 0;
    }
    output("Signed in, but the server could not be used afterwards: " + MCPCommands::describe(status));
    return 1;
}

} // namespace

std::string MCPCommands::describe(const MCPServerStatus& status)
{
    switch (status.kind) {
    case MCPServerStatus::Kind::connected:
        return "connected (" + toolCountText(status.toolCount) + ")";
    case MCPServerStatus::Kind::failed:
        return "failed: " + status.text;
    case MCPServerStatus::Kind::needsLogin:
        return "needs login (zephra-code mcp login NAME)";
    }
    return "";
}

std::string MCPCommands::visitText(const std::string& url) { return "If the browser does not open, visit:\n" + url; }

int MCPCommands::run(const MCPCommand& command, const std::map<std::string, MCPServerConfig>& servers,
    const MCPRemoteOperations& remoteOperations, const MCPRemoteOperations::Output& output, std::stop_token token)
{
    return std::visit(
        [&](const auto& payload) -> int {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, MCPCommand::List>) {
                return list(servers, remoteOperations, output, token);
            } else if constexpr (std::is_same_v<T, MCPCommand::Login>) {
                return login(payload.server, servers, remoteOperations, output, token);
            } else {
                auto config = remote(payload.server, servers, output);
                if (!config)
                    return 1;
                remoteOperations.logout(payload.server, *config);
                output("Signed out of '" + payload.server + "'.");
                return 0;
            }
        },
        command.value);
}

} // namespace zephra
