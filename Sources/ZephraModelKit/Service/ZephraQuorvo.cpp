/*
 * Talks to the service's page-publishing endpoints: it reads the availability and connection
 * flags, posts a named HTML page, and builds the browser address for connecting the site builder.
 * Both network calls run inside mapped, which turns three specific API refusals into QuorvoError
 * and rethrows every other error unchanged. Reply parsing happens outside mapped, so a malformed
 * reply surfaces as ProviderError::invalidResponse, never as a QuorvoError.
 */
#include "ZephraModelKit/Service/ZephraQuorvo.h"

#include "ZephraModelKit/Service/ServiceReply.h"

namespace zephra {

namespace reply = servicereply;

const char* QuorvoError::what() const noexcept
{
    switch (m_kind) {
    case Kind::notConnected:
        return "the Quorvo account is not connected";
    case Kind::unavailable:
        return "page publishing is not available";
    case Kind::tooLarge:
        return "the page is too large to publish";
    }
    // Reached only for a Kind value outside the three enumerators.
    return "Quorvo error";
}

namespace {

// Only the network call is translated; reading the reply is not.
template<typename Operation>
auto mapped(Operation&& operation)
{
    try {
        return operation();
    } catch (const ProviderError& error) {
        // Only API-kind errors are examined. A 409 must also have type "not_connected" and a 503
        // type "unavailable"; a 413 maps to tooLarge whatever its type. A 409 with any other type
        // falls through and is rethrown as it came.
        if (error.kind() == ProviderError::Kind::api) {
            if (error.status() == 409 && error.type() == "not_connected")
                throw QuorvoError(QuorvoError::Kind::notConnected);
            if (error.status() == 503 && error.type() == "unavailable")
                throw QuorvoError(QuorvoError::Kind::unavailable);
            if (error.status() == 413)
                throw QuorvoError(QuorvoError::Kind::tooLarge);
        }
        // A bare rethrow keeps the original exception object and its dynamic type.
        throw;
    }
}

} // namespace

QuorvoStatus ZephraQuorvo::status(const ServiceAccess& access, std::stop_token token)
{
    ServiceRequest request;
    request.path = "api/v1/agent/quorvo";
    std::string body = mapped([&] { return ZephraModels::authorizedRequest(request, access, token); });
    auto value = reply::parse(body);
    auto available = value ? reply::boolean(*value, "available") : std::nullopt;
    auto connected = value ? reply::boolean(*value, "connected") : std::nullopt;
    // Both flags must be present; a reply carrying only "available" fails as a whole.
    if (!available || !connected)
        throw ProviderError::invalidResponse("the Quorvo status is missing");
    return { *available, *connected };
}

QuorvoPage ZephraQuorvo::publish(std::string_view name, std::string_view html, const ServiceAccess& access,
    std::stop_token token)
{
    ServiceRequest request;
    request.path = "api/v1/agent/quorvo/publish";
    request.encodedBody = JSONValue::object({ { "name", name }, { "html", html } }).serialized();
    // The limit applies to the serialized JSON, so escaping inside `html` counts toward the 10 *
    // 1024 * 1024 = 10,485,760 bytes. An oversized page throws here before any request is sent.
    if (request.encodedBody->size() > maxBodyBytes)
        throw QuorvoError(QuorvoError::Kind::tooLarge);
    std::string body = mapped([&] { return ZephraModels::authorizedRequest(request, access, token); });
    auto value = reply::parse(body);
    auto editorText = value ? reply::string(*value, "editor_url") : std::nullopt;
    auto editor = editorText ? URL::parse(*editorText) : std::nullopt;
    // Only the editor address is required; a `public_url` that is missing or does not parse
    // becomes absent rather than an error.
    if (!editor)
        throw ProviderError::invalidResponse("the Quorvo editor address is missing");
    // `value` cannot be empty here, because a parsed editor address implies a parsed reply.
    auto publicText = reply::string(*value, "public_url");
    return { publicText ? URL::parse(*publicText) : std::nullopt, *editor, reply::string(*value, "warning") };
}

URL ZephraQuorvo::connectURL(const URL& baseURL)
{
    // Builds the address locally; no request is made.
    return baseURL.appendingPathComponent("api/integrations/quorvo/connect");
}

} // namespace zephra
