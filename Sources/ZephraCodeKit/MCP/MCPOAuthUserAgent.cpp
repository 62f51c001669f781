#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"

#include "ZephraCodeKit/Settings/HostTools.h"

namespace zephra {

namespace {

class BrowserSession final : public MCPOAuthUserAgentSession {
public:
    BrowserSession(std::unique_ptr<LoopbackRedirectServer> server, SystemBrowserUserAgent::Opener opener)
        : m_server(std::move(server))
        , m_opener(std::move(opener))
    {
    }
    ~BrowserSession() override { cancel(); }

    URL redirectURI() const override { return m_server->redirectURI(); }

    URL authorize(const URL& authorizationURL, double timeout, const std::stop_token& token) override
    {
        m_opening.spawn([opener = m_opener, authorizationURL] {
            try {
                opener(authorizationURL);
            } catch (...) {
                // Nobody sees the page: the wait runs out.
            }
        });
        return m_server->waitForCallback(timeout, token);
    }

    void cancel() override
    {
        m_server->stop();
        m_opening.requestStop();
        m_opening.wait();
    }

private:
    std::unique_ptr<LoopbackRedirectServer> m_server;
    SystemBrowserUserAgent::Opener m_opener;
    TaskScope m_opening;
};

} // namespace

SystemBrowserUserAgent::SystemBrowserUserAgent(Opener opener)
    : m_opener(opener ? std::move(opener) : Opener(openInBrowser))
{
}

std::unique_ptr<MCPOAuthUserAgentSession> SystemBrowserUserAgent::begin(std::optional<std::int64_t> preferredPort)
{
    return std::make_unique<BrowserSession>(LoopbackRedirectServer::start(preferredPort), m_opener);
}

void SystemBrowserUserAgent::openInBrowser(const URL& url)
{
    HostTools::openInBrowser(url);
}

} // namespace zephra
