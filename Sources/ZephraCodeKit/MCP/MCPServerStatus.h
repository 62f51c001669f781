#pragma once

#include "ZephraCodeKit/MCP/MCPClient.h"

#include <string>

namespace zephra {

// The state of one configured server: connected with the tools it listed,
// failed with the reason, or waiting for the user to sign in.
struct MCPServerStatus {
    enum class Kind { connected, failed, needsLogin };

    Kind kind = Kind::failed;
    // Set when connected.
    MCPClient::ServerInfo info;
    // Every tool the server listed, those whose names were dropped included.
    int toolCount = 0;
    // Why it failed, or what to do to sign in.
    std::string text;

    static MCPServerStatus connected(MCPClient::ServerInfo info, int toolCount)
    {
        return { Kind::connected, std::move(info), toolCount, {} };
    }
    static MCPServerStatus failed(std::string text) { return { Kind::failed, {}, 0, std::move(text) }; }
    static MCPServerStatus needsLogin(std::string text) { return { Kind::needsLogin, {}, 0, std::move(text) }; }

    bool operator==(const MCPServerStatus&) const = default;
};

} // namespace zephra
