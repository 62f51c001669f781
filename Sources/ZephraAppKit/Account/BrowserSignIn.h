#pragma once

#include "ZephraAppKit/Account/ServiceConfig.h"

#include <map>
#include <memory>
#include <stop_token>
#include <string>

namespace zephra {

class HTTPClient;
class MCPOAuthUserAgent;

// Signing in through the site in the browser: PKCE, a loopback redirect, and
// the exchange of the one-time code at the site for a token hash that the
// authentication service then verifies. Stores nothing.
class BrowserSignIn {
public:
    struct Grant {
        std::string tokenHash;
        std::string type; // "magiclink" when the site names none
        bool operator==(const Grant&) const = default;
    };

    static constexpr double redirectTimeout = 600;

    BrowserSignIn(ServiceConfig config, std::shared_ptr<MCPOAuthUserAgent> userAgent, std::shared_ptr<HTTPClient> session);

    // Blocks until the browser came back and the code was exchanged. Throws
    // AccountError; a listener that cannot start passes its own error on.
    Grant run(std::stop_token token = {}) const;

    // The callback's query items (URL::queryItems); the first of a repeated
    // name wins.
    static std::map<std::string, std::string> queryItems(const URL& callback);

private:
    Grant exchange(const std::string& code, const std::string& verifier, const std::string& redirectURI,
        const std::stop_token& token) const;

    ServiceConfig m_config;
    std::shared_ptr<MCPOAuthUserAgent> m_userAgent;
    std::shared_ptr<HTTPClient> m_session;
};

} // namespace zephra
