#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Service/HTTPCallEvent.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The one road of every call to the maker's service: ask the signed-in
// account for a bearer token, run one exchange, retry once with a forcibly
// refreshed token after a 401, end the session when the retry is refused
// too, and report every attempt to an observer (the process-wide monitor by
// default). Nothing here keeps state between calls.
namespace zephra {

// The signed-in account's token provider; `forceRefresh` asks for a new token.
// Called from any thread, also concurrently. May throw ProviderError,
// CancellationError, or anything else (a locked keyring, say).
using AccessTokenProvider = std::function<std::string(bool forceRefresh, std::stop_token token)>;

// The token provider failed for a reason of its own. Not a refusal by the
// service: the account stays signed in.
class AccessTokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service address would carry the bearer token in clear (neither https nor
// loopback http). Raised before any token is asked for.
class InsecureServiceURLError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What every client of the service is built with.
struct ServiceAccess {
    URL baseURL;
    AccessTokenProvider accessToken;
    std::shared_ptr<HTTPClient> session;
};

namespace ZephraAuthorizedCall {

inline constexpr const char* sessionEndedMessage = "Sign in to Tessaly to use the agent.";

// The error callers recognise as a finished sign-in.
ProviderError sessionEndedError();

// https, or plain http to a loopback address.
bool mayCarryToken(const URL& url);

// Asks the provider, mapping its failures: ProviderError and cancellation
// pass unchanged, anything else becomes AccessTokenError.
std::string obtainToken(const AccessTokenProvider& provider, bool forceRefresh, const std::stop_token& token);

template<typename Payload>
struct Exchange {
    Payload payload;
    int status = 0;
};

// `attempt` performs exactly one HTTP exchange with the given token;
// `failure` turns the payload and status of a refused reply into the error to
// throw. Returns the payload of a 2xx reply. Events reach `observe` on the
// calling thread, in order.
template<typename Payload>
Payload send(const URL& url, const std::optional<URL>& route, const std::string& method,
    const AccessTokenProvider& accessToken, const HTTPCallObserver& observe,
    const std::function<Exchange<Payload>(const std::string& bearer)>& attempt,
    const std::function<std::exception_ptr(Payload& payload, int status)>& failure, std::stop_token token)
{
    if (!mayCarryToken(url))
        throw InsecureServiceURLError("the service address must use https: " + url.text());
    const std::string path = reportedPath((route ? *route : url).path());
    auto report = [&](const HTTPCallEvent& event) {
        if (observe)
            observe(event);
    };
    bool refreshed = false;
    for (;;) {
        std::string bearer = obtainToken(accessToken, refreshed, token);
        checkCancellation(token);
        HTTPCallTimer timer(path, method);
        std::optional<Exchange<Payload>> exchange;
        try {
            exchange.emplace(attempt(bearer));
        } catch (const CancellationError&) {
            throw;
        } catch (const ProviderError&) {
            throw;
        } catch (const std::exception& error) {
            if (token.stop_requested())
                throw CancellationError();
            report(timer.record(std::nullopt, std::current_exception()));
            throw ProviderError::network(error.what());
        }
        report(timer.record(exchange->status));
        if (exchange->status >= 200 && exchange->status <= 299)
            return std::move(exchange->payload);
        if (exchange->status == 401) {
            if (!refreshed) {
                refreshed = true;
                continue;
            }
            report(HTTPCallEvent::sessionEnded(path));
            throw sessionEndedError();
        }
        std::rethrow_exception(failure(exchange->payload, exchange->status));
    }
}

} // namespace ZephraAuthorizedCall

// One request through the authorised road.
struct ServiceRequest {
    std::string path; // relative to the base URL, such as "api/v1/agent/models"
    // Reported instead of the real path, such as "api/v1/agent/credits/orders/:id".
    std::optional<std::string> route;
    // Absent: "POST" with a body, else "GET".
    std::optional<std::string> method;
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<std::string> encodedBody; // JSON
    std::optional<double> timeoutInterval; // absent: 60 seconds
    HTTPCallObserver observe = HTTPCallMonitor::post;
    // Absent: GatewayHTTPError::make.
    std::function<std::exception_ptr(const std::string& body, int status)> failure;
};

namespace ZephraModels {

// The request's URL: the route path appended to the base URL, then the query.
URL requestURL(const URL& baseURL, const ServiceRequest& request);

// The body bytes of a 2xx reply.
std::string authorizedRequest(const ServiceRequest& request, const ServiceAccess& access, std::stop_token token = {});
// The same with a JSON body, encoded first (an encoding failure passes out
// before any request).
std::string authorizedRequest(ServiceRequest request, const JSONValue& body, const ServiceAccess& access,
    std::stop_token token = {});
// A plain GET of one route with every default.
std::string authorizedGET(std::string path, const ServiceAccess& access, HTTPCallObserver observe = HTTPCallMonitor::post,
    std::stop_token token = {});

} // namespace ZephraModels

} // namespace zephra
