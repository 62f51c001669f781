#pragma once

#include "ZephraCodeKit/MCP/LoopbackRedirectServer.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace zephra {

// One started browser sign-in. The OAuth session reads redirectURI, calls
// authorize at most once, and always calls cancel at the end.
class MCPOAuthUserAgentSession {
public:
    virtual ~MCPOAuthUserAgentSession() = default;
    // The redirect URI to register and send; the same for the whole attempt.
    virtual URL redirectURI() const = 0;
    // Shows the authorization page and returns the URL the authorization
    // server redirected to. Throws MCPOAuthError (timedOut, cancelled) or
    // CancellationError when `token` fires.
    virtual URL authorize(const URL& authorizationURL, double timeout, const std::stop_token& token) = 0;
    // Ends the attempt and releases what begin acquired.
    virtual void cancel() = 0;
};

// Who shows the authorization page to the user and brings the redirect back.
class MCPOAuthUserAgent {
public:
    virtual ~MCPOAuthUserAgent() = default;
    // `preferredPort`: the port wanted for the redirect. Throws
    // LoopbackSocket::SocketError when no port can be had.
    virtual std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t> preferredPort) = 0;
};

// Opens the authorization page with the system's browser (or a given opener)
// and receives the redirect on a loopback listener of its own, one per
// attempt.
class SystemBrowserUserAgent final : public MCPOAuthUserAgent {
public:
    // Shows a URL to the user; called on a thread of the attempt, never on the
    // caller's.
    using Opener = std::function<void(const URL&)>;

    explicit SystemBrowserUserAgent(Opener opener = openInBrowser);

    std::unique_ptr<MCPOAuthUserAgentSession> begin(std::optional<std::int64_t> preferredPort) override;

    // Opens the URL in the default browser; a failure is not reported.
    static void openInBrowser(const URL& url);

private:
    Opener m_opener;
};

} // namespace zephra
