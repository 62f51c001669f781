#include "ZephraCodeKit/MCP/MCPRemote.h"

#include "ZephraCodeKit/MCP/MCPHTTPConnector.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/MCP/MCPOAuthSession.h"

#include <filesystem>

namespace zephra {

namespace {

constexpr double checkTimeout = 20;

} // namespace

MCPRemote::RemoteError::RemoteError(Kind kind, std::string url)
    : m_kind(kind)
    , m_url(std::move(url))
    , m_description(kind == Kind::badURL ? "Endereço de servidor inválido: " + m_url
                                         : "Esse servidor é local (stdio) e não usa login.")
{
}

URL MCPRemote::serverURL(const MCPServerConfig& server)
{
    std::string text;
    if (const auto* http = std::get_if<MCPServerConfig::HTTP>(&server.transport))
        text = http->url;
    else if (const auto* sse = std::get_if<MCPServerConfig::SSE>(&server.transport))
        text = sse->url;
    else
        throw RemoteError::notRemote();
    auto url = URL::parse(text);
    if (!url || !url->host())
        throw RemoteError::badURL(text);
    return *url;
}

MCPServerStatus MCPRemote::check(const MCPServerConfig& server, std::shared_ptr<SecretStore> store,
    std::shared_ptr<HTTPClient> client, const std::stop_token& token)
{
    try {
        MCPManager::StartOptions options;
        std::error_code error;
        options.workingDirectory = std::filesystem::temp_directory_path(error);
        options.connectTimeout = checkTimeout;
        options.remote = std::make_shared<MCPHTTPConnector>(std::move(store), std::move(client));
        auto manager = MCPManager::start({ { "server", server } }, options, token);
        auto statuses = manager->statuses();
        manager->shutdown();
        auto found = statuses.find("server");
        if (found == statuses.end())
            return MCPServerStatus::failed("sem resposta");
        return found->second;
    } catch (const std::exception& error) {
        return MCPServerStatus::failed(error.what());
    }
}

MCPServerStatus MCPRemote::login(const MCPServerConfig& server, std::shared_ptr<SecretStore> store,
    std::shared_ptr<MCPOAuthUserAgent> userAgent, std::shared_ptr<HTTPClient> client, const std::stop_token& token)
{
    URL url = serverURL(server);
    if (!client)
        client = HTTPClient::shared();
    {
        MCPOAuthSession session(url, server.oauth, store, std::move(userAgent), client);
        session.login(std::nullopt, token);
    }
    return check(server, std::move(store), std::move(client), token);
}

void MCPRemote::logout(const MCPServerConfig& server, std::shared_ptr<SecretStore> store)
{
    try {
        MCPOAuthSession(serverURL(server), server.oauth, std::move(store), nullptr, nullptr).logout();
    } catch (...) {
        // Nothing to forget, or the store would not: either way nothing more to do.
    }
}

bool MCPRemote::isSignedIn(const MCPServerConfig& server, const SecretStore& store)
{
    try {
        return store.read(MCPOAuthSession::accountName(serverURL(server))).has_value();
    } catch (...) {
        return false;
    }
}

} // namespace zephra
