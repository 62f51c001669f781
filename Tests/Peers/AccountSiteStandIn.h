#pragma once

#include "Peers/StandInServer.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A stand-in of the maker's site and of the outside authentication service,
// both on one 127.0.0.1 server: the configuration document
// ("api/v1/config"), the authentication REST routes under "auth/v1/" (every
// one refuses a missing or wrong "apikey" header), the browser's
// authorisation page ("desktop/autorizar", a redirect to the loopback
// address with the code and the state) and the desktop token exchange with
// its PKCE check, and the two account routes the account model reads
// ("api/v1/agent/models", "api/v1/agent/usage"), which take only live access
// tokens. Refresh tokens rotate: a used or expired one is refused.
namespace zephra::testing {

class AccountSiteStandIn {
public:
    static constexpr std::string_view publishableKey = "sb_publishable_standin";

    // `challengeOf` turns a PKCE verifier into its S256 challenge.
    explicit AccountSiteStandIn(std::function<std::string(std::string_view)> challengeOf);

    StandInServer& server() { return m_server; }
    std::string baseURL() const { return m_server.baseURL(); }
    // Requests whose path is `path` ("/auth/v1/token").
    std::vector<RecordedRequest> requests(std::string_view path) const;

    // An account that may sign in; "ana@example.com" exists from the start.
    void addUser(std::string email, std::string userID);
    // The code the last requested e-mail carried.
    std::string lastCode() const;
    // Seconds each new access token lives.
    void setAccessLifetime(int seconds);
    // Every refresh token issued so far is refused from now on.
    void expireRefreshTokens();
    std::string lastAccessToken() const;
    std::string lastRefreshToken() const;
    bool isLive(const std::string& accessToken) const;
    // The configuration document's "appUrl" and "supabaseUrl" (default: this server).
    void setDocumentURLs(std::string appURL, std::string authURL);

    // While held, refresh requests wait at the server until released.
    void holdRefreshes();
    void releaseRefreshes();

private:
    std::optional<ScriptedReply> answer(const RecordedRequest& request);
    ScriptedReply issue(const std::string& userID, const std::string& email); // under m_mutex
    ScriptedReply auth(const RecordedRequest& request, const std::string& route);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    std::function<std::string(std::string_view)> m_challengeOf;
    std::map<std::string, std::string> m_users; // e-mail → user id
    std::map<std::string, std::string> m_codes; // e-mail → code
    std::string m_lastCode;
    struct Grant {
        std::string challenge;
        std::string redirectURI;
        std::string email;
    };
    std::map<std::string, Grant> m_authorizations; // one-time code → grant
    std::map<std::string, std::string> m_tokenHashes; // hash → e-mail
    struct Issued {
        std::string userID;
        std::string email;
        std::string accessToken;
    };
    std::map<std::string, Issued> m_refreshTokens; // live refresh token → session
    std::set<std::string> m_liveAccess;
    std::string m_lastAccess;
    std::string m_lastRefresh;
    int m_lifetime = 3600;
    int m_next = 1;
    std::optional<std::pair<std::string, std::string>> m_documentURLs;
    StandInServer m_server; // last: its threads stop before the state goes
};

} // namespace zephra::testing
