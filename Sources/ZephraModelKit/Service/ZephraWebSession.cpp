/*
 * Obtains a signed https link from the service that opens a web session on its site and leads to a
 * given page, and derives the session-ending address from such a link. url posts the requested
 * page as "next" and accepts only a parseable https address from the reply.
 */
#include "ZephraModelKit/Service/ZephraWebSession.h"

#include "ZephraModelKit/Service/ServiceReply.h"

namespace zephra {

URL ZephraWebSession::url(std::string_view page, const ServiceAccess& access, std::stop_token token)
{
    ServiceRequest request;
    request.path = "api/v1/agent/web-session";
    std::string body = ZephraModels::authorizedRequest(request, JSONValue::object({ { "next", page } }), access,
        std::move(token));
    auto value = servicereply::parse(body);
    auto text = value ? servicereply::string(*value, "url") : std::nullopt;
    auto address = text ? URL::parse(*text) : std::nullopt;
    // A reply address that parses but uses http is refused just like a missing one.
    if (!address || address->scheme() != "https")
        throw ProviderError::invalidResponse("the account page link is missing");
    return *address;
}

std::optional<URL> ZephraWebSession::endURL(const URL& url)
{
    // The leading slash makes the resolved path replace the path of `url` rather than being
    // appended to it.
    return url.resolving("/auth/app/end");
}

} // namespace zephra
