#pragma once

#include "ZephraCodeKit/MCP/MCPAuthProvider.h"
#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zephra {

// The OAuth sign-in of one remote server, kept usable: the Authorization
// header of every request, renewal with the refresh token shortly before
// expiry or after a 401, and, with a user agent, a whole sign-in (discovery,
// dynamic client registration, PKCE, the browser and the loopback redirect,
// the code exchange). Tokens live only in the secret store, under
// "mcp-oauth|" + the server URL as configured; registered clients under
// "mcp-oauth-client|" + issuer + "|" + redirect URI.
//
// One recovery (renewal or sign-in) runs at a time per session, on a thread
// of the session's own: callers that meet an expired token or a 401 together
// share its outcome, and a caller that gives up (its token fires) leaves it
// running for the others. Destroying the session stops a recovery under way.
class MCPOAuthSession final : public MCPAuthProvider {
public:
    // `userAgent` absent: the session never signs in interactively.
    MCPOAuthSession(URL serverURL, MCPOAuthConfig config, std::shared_ptr<SecretStore> store,
        std::shared_ptr<MCPOAuthUserAgent> userAgent, std::shared_ptr<HTTPClient> client,
        Clock now = defaultClock());
    ~MCPOAuthSession() override;
    MCPOAuthSession(const MCPOAuthSession&) = delete;
    MCPOAuthSession& operator=(const MCPOAuthSession&) = delete;

    // The name of a server's stored sign-in in the secret store.
    static std::string accountName(const URL& serverURL) { return "mcp-oauth|" + serverURL.text(); }

    // A stored sign-in can be read and decoded (its expiry is not looked at).
    bool isSignedIn() const;

    std::optional<std::string> authorizationHeader(const std::stop_token& token) override;
    bool handleUnauthorized(const std::optional<std::string>& wwwAuthenticate, const std::stop_token& token) override;

    // Signs in anew through the user agent. Throws MCPOAuthError
    // (needsInteraction without a user agent), SecretStoreError, or the user
    // agent's failures; CancellationError when `token` fires.
    void login(const std::optional<std::string>& wwwAuthenticate = std::nullopt, const std::stop_token& token = {});

    // Forgets the stored sign-in (the registered client stays).
    void logout();

private:
    struct Stored {
        std::string accessToken;
        std::optional<std::string> refreshToken;
        std::optional<double> expiresAt; // seconds since 2001-01-01 UTC
        std::string tokenEndpoint;
        std::string clientID;
        std::optional<std::string> clientSecret;
        std::string resource;
    };
    struct RegisteredClient {
        std::string clientID;
        std::optional<std::string> clientSecret;
    };
    struct Recovery {
        bool login = false; // else restore
        std::optional<std::string> challenge;
        bool interactive = false;
    };
    struct Flight;

    bool singleFlight(Recovery recovery, const std::stop_token& token);
    bool run(const Recovery& recovery, const std::stop_token& token);
    bool refresh(const Stored& stored, const std::stop_token& token);
    void performLogin(const std::optional<std::string>& challenge, const std::stop_token& token);
    RegisteredClient registeredClient(const MCPOAuthDiscovery::AuthorizationServer& server, const URL& redirect,
        const std::stop_token& token);
    JSONValue postForm(const URL& endpoint, const std::map<std::string, std::string>& fields,
        const std::stop_token& token);
    Stored readTokenAnswer(const JSONValue& answer, std::optional<std::string> keptRefreshToken) const;
    std::optional<Stored> load() const;
    void save(const Stored& stored);

    const URL m_serverURL;
    const MCPOAuthConfig m_config;
    const std::shared_ptr<SecretStore> m_store;
    const std::shared_ptr<MCPOAuthUserAgent> m_userAgent;
    const std::shared_ptr<HTTPClient> m_client;
    const Clock m_now;

    std::mutex m_mutex;
    std::shared_ptr<Flight> m_recovery;

    // Recoveries run here; joined before the rest goes.
    TaskScope m_flights;
};

} // namespace zephra
