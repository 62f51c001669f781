#pragma once

#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/MCP/MCPServerLink.h"
#include "ZephraModelKit/Support/URL.h"

#include <string>

namespace zephra {

// How the server manager reaches remote servers: the remote transports and
// their sign-in live behind this, so the manager needs no change for them.
class MCPRemoteConnector {
public:
    virtual ~MCPRemoteConnector() = default;

    // The function that makes one connection to a remote server (a fresh
    // transport, with the configured headers and one sign-in session shared
    // by every attempt, started within `requestTimeout` and handed to
    // `MCPClient::connect`). Called once per server; the manager calls the
    // result for the first connection and the link for every reconnection.
    // `url` has passed the manager's checks (parsed, with a host, secure).
    // A refusal of the credentials is thrown as MCPError::unauthorized.
    virtual MCPServerLink::ConnectFunction connector(const std::string& name, const MCPServerConfig& config,
        const URL& url, bool sse, double requestTimeout)
        = 0;
};

} // namespace zephra
