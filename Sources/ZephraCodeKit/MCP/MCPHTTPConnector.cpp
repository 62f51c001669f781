#include "ZephraCodeKit/MCP/MCPHTTPConnector.h"

#include "ZephraCodeKit/MCP/MCPOAuthSession.h"
#include "ZephraCodeKit/MCP/SSETransport.h"
#include "ZephraCodeKit/MCP/StreamableHTTPTransport.h"

namespace zephra {

MCPHTTPConnector::MCPHTTPConnector(std::shared_ptr<SecretStore> oauthStore, std::shared_ptr<HTTPClient> client)
    : m_store(std::move(oauthStore))
    , m_client(client ? std::move(client) : HTTPClient::shared())
{
}

MCPServerLink::ConnectFunction MCPHTTPConnector::connector(const std::string&, const MCPServerConfig& config,
    const URL& url, bool sse, double requestTimeout)
{
    std::map<std::string, std::string> headers;
    if (const auto* http = std::get_if<MCPServerConfig::HTTP>(&config.transport))
        headers = http->headers;
    else if (const auto* events = std::get_if<MCPServerConfig::SSE>(&config.transport))
        headers = events->headers;
    std::shared_ptr<MCPAuthProvider> auth;
    if (config.oauthEnabled && m_store)
        auth = std::make_shared<MCPOAuthSession>(url, config.oauth, m_store, nullptr, m_client);
    return [url, headers, auth, sse, requestTimeout, client = m_client](const std::stop_token& token) {
        if (sse) {
            auto transport = std::make_unique<SSETransport>(url, headers, auth, client);
            transport->start(requestTimeout, token);
            return MCPClient::connect(std::move(transport), requestTimeout, token);
        }
        return MCPClient::connect(std::make_unique<StreamableHTTPTransport>(url, headers, auth, client),
            requestTimeout, token);
    };
}

} // namespace zephra
