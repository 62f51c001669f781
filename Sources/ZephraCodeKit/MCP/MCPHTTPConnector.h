#pragma once

#include "ZephraCodeKit/MCP/MCPRemoteConnector.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <memory>

namespace zephra {

// Connects remote servers over streamable HTTP or the older event-stream
// transport. With a secret store, every server that allows OAuth gets one
// sign-in session without a user agent, shared by all its connections: it
// uses and renews a stored sign-in but never opens a browser.
class MCPHTTPConnector final : public MCPRemoteConnector {
public:
    // Without a client, the process-wide one.
    explicit MCPHTTPConnector(std::shared_ptr<SecretStore> oauthStore = nullptr,
        std::shared_ptr<HTTPClient> client = nullptr);

    MCPServerLink::ConnectFunction connector(const std::string& name, const MCPServerConfig& config, const URL& url,
        bool sse, double requestTimeout) override;

private:
    std::shared_ptr<SecretStore> m_store;
    std::shared_ptr<HTTPClient> m_client;
};

} // namespace zephra
