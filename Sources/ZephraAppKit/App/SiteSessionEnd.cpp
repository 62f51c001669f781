/*
 * Prepares and sends the request that ends a signed-in site's web session. `request` decides
 * whether one is needed and which stored cookies belong to the end address's host. `send` runs it
 * on a process-wide task scope, reading and discarding the answer.
 */
#include "ZephraAppKit/App/SiteSessionEnd.h"

#include "ZephraModelKit/Service/ZephraWebSession.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <algorithm>

namespace zephra::SiteSessionEnd {

bool domainMatches(const std::string& domain, const std::string& host)
{
    std::string_view bare = domain;
    if (bare.starts_with('.'))
        bare.remove_prefix(1);
    if (bare.empty() || host.empty())
        return false;
    if (host == bare)
        return true;
    // For ".example.com" the bare domain is "example.com". "api.example.com" matches because the
    // character before the suffix is a dot, while "badexample.com" fails that check.
    return host.size() > bare.size() && host.ends_with(bare) && host[host.size() - bare.size() - 1] == '.';
}

std::optional<HTTPRequest> request(const URL& home, const std::vector<Cookie>& cookies)
{
    auto end = ZephraWebSession::endURL(home);
    if (!end)
        return std::nullopt;
    // Only a cookie whose name starts with "sb-" marks the view as signed in; without one, nothing
    // is sent.
    bool signedIn = std::any_of(cookies.begin(), cookies.end(), [](const Cookie& cookie) { return cookie.name.starts_with("sb-"); });
    if (!signedIn)
        return std::nullopt;
    HTTPRequest request(*end);
    request.idleTimeout = 60;
    request.totalTimeout = 60;
    std::string header;
    std::string host = end->host().value_or("");
    // Cookies of other hosts are left out; the rest are joined as "a=1; b=2".
    for (const auto& cookie : cookies) {
        if (!domainMatches(cookie.domain, host))
            continue;
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    if (!header.empty())
        request.headers.emplace_back("Cookie", std::move(header));
    return request;
}

void send(HTTPRequest request, std::shared_ptr<HTTPClient> client)
{
    // Owned by the process: a view that goes away does not wait for it, and
    // the process's end stops and joins it.
    static TaskScope senders;
    if (!client)
        client = HTTPClient::shared();
    senders.spawn([request = std::move(request), client = std::move(client)](std::stop_token token) {
        try {
            auto response = client->send(request, token);
            std::string ignored;
            // The body is drained chunk by chunk and thrown away, so the exchange runs to its end.
            while (response->readChunk(ignored))
                ignored.clear();
        } catch (const std::exception&) {
            // Fire and forget: nothing is retried or shown.
        }
    });
}

} // namespace zephra::SiteSessionEnd
