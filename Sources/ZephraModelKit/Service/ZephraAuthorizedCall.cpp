/*
 * Holds the non-template parts of the authorised road: the session-ended error, the
 * https-or-loopback test, token retrieval with its error mapping, and the helpers that return a
 * reply's body as a string. authorizedGET and the JSON-body overload of authorizedRequest fill in
 * a ServiceRequest and pass it to the main authorizedRequest. That builds one HTTPRequest and
 * hands ZephraAuthorizedCall::send two closures: an attempt that adds the bearer header and reads
 * the whole body, and a failure mapper that uses the request's own mapper or
 * GatewayHTTPError::make.
 */
#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"

#include "ZephraModelKit/Service/GatewayHTTPError.h"

namespace zephra {

ProviderError ZephraAuthorizedCall::sessionEndedError()
{
    return ProviderError::api(401, "unauthorized", sessionEndedMessage, false);
}

bool ZephraAuthorizedCall::mayCarryToken(const URL& url)
{
    return url.isSecureOrLoopback();
}

std::string ZephraAuthorizedCall::obtainToken(const AccessTokenProvider& provider, bool forceRefresh,
    const std::stop_token& token)
{
    // Cancellation is checked before the provider is asked, so a stopped call never asks for a
    // token.
    checkCancellation(token);
    // An empty std::function would throw std::bad_function_call, so it is turned into a named
    // AccessTokenError first.
    if (!provider)
        throw AccessTokenError("no token provider");
    try {
        return provider(forceRefresh, token);
    } catch (const ProviderError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw AccessTokenError(std::string("the sign-in token could not be read: ") + error.what());
    } catch (...) {
        throw AccessTokenError("the sign-in token could not be read");
    }
}

URL ZephraModels::requestURL(const URL& baseURL, const ServiceRequest& request)
{
    URL url = baseURL.appendingPathComponent(request.path);
    if (!request.query.empty())
        url = url.withQueryItems(request.query);
    return url;
}

std::string ZephraModels::authorizedRequest(const ServiceRequest& request, const ServiceAccess& access,
    std::stop_token token)
{
    HTTPRequest http(requestURL(access.baseURL, request));
    // Example: with no method and a body the request is "POST"; with no method and no body it is
    // "GET".
    http.method = request.method.value_or(request.encodedBody ? "POST" : "GET");
    // One value serves as both the idle and the connect time-out.
    double timeout = request.timeoutInterval.value_or(60);
    http.idleTimeout = timeout;
    http.connectTimeout = timeout;
    http.followRedirects = false; // the request carries the bearer token
    http.headers.emplace_back("Accept", "application/json");
    if (request.encodedBody) {
        http.headers.emplace_back("Content-Type", "application/json");
        http.body = *request.encodedBody;
    }
    std::optional<URL> route;
    if (request.route)
        route = access.baseURL.appendingPathComponent(*request.route);

    std::function<ZephraAuthorizedCall::Exchange<std::string>(const std::string&)> attempt
        = [&](const std::string& bearer) {
              // Each attempt copies the prepared request, so the retry after a 401 carries only
              // the fresh token and never two Authorization headers.
              HTTPRequest authorised = http;
              authorised.headers.emplace_back("Authorization", "Bearer " + bearer);
              auto response = access.session->send(authorised, token);
              // The whole body is read before the status is returned, so the failure mapper also
              // gets the body of a refused reply.
              std::string body = response->readAll();
              return ZephraAuthorizedCall::Exchange<std::string> { std::move(body), response->status() };
          };
    // request.failure takes the body as const; the std::function adapts it to the mutable
    // reference that send passes.
    std::function<std::exception_ptr(std::string&, int)> failure = [&](std::string& body, int status) {
        if (request.failure)
            return request.failure(body, status);
        return std::make_exception_ptr(GatewayHTTPError::make(body, status));
    };
    // The https and loopback check applies to http.url. route only replaces the path reported to
    // the observer.
    return ZephraAuthorizedCall::send<std::string>(http.url, route, http.method, access.accessToken,
        request.observe, attempt, failure, token);
}

std::string ZephraModels::authorizedRequest(ServiceRequest request, const JSONValue& body, const ServiceAccess& access,
    std::stop_token token)
{
    request.encodedBody = body.serialized();
    return authorizedRequest(request, access, std::move(token));
}

std::string ZephraModels::authorizedGET(std::string path, const ServiceAccess& access, HTTPCallObserver observe,
    std::stop_token token)
{
    ServiceRequest request;
    request.path = std::move(path);
    request.method = "GET";
    request.observe = std::move(observe);
    return authorizedRequest(request, access, std::move(token));
}

} // namespace zephra
