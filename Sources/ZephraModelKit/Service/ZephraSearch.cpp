/*
 * Runs web searches against the service and converts the "results" array into WebSearchResult
 * values. searcher captures a ServiceAccess into a function that generates a new request id on
 * each call and delegates to search. search posts the query and id, requires a results array, and
 * keeps usable entries in order.
 */
#include "ZephraModelKit/Service/ZephraSearch.h"

#include "ZephraModelKit/Service/ServiceReply.h"
#include "ZephraModelKit/Support/UUID.h"

namespace zephra {

namespace reply = servicereply;

WebSearchFunction ZephraSearch::searcher(ServiceAccess access)
{
    // Moving `access` into the capture gives the returned function its own copy, so it stays
    // usable after the caller's value is gone.
    return [access = std::move(access)](const std::string& query, std::stop_token token) {
        // A new random id on every invocation, so two identical queries still send distinct
        // request ids.
        return search(query, UUID::random().lowerText(), access, std::move(token));
    };
}

std::vector<WebSearchResult> ZephraSearch::search(std::string_view query, std::string_view requestID,
    const ServiceAccess& access, std::stop_token token)
{
    ServiceRequest request;
    request.path = "api/v1/agent/search";
    std::string body = ZephraModels::authorizedRequest(request,
        JSONValue::object({ { "query", query }, { "requestId", requestID } }), access, std::move(token));
    auto value = reply::parse(body);
    const JSONValue::Array* results = value ? reply::array(*value, "results") : nullptr;
    if (!results)
        throw ProviderError::invalidResponse("the search results are missing");
    std::vector<WebSearchResult> found;
    for (const JSONValue& element : *results) {
        auto url = reply::string(element, "url");
        // Entries without a url are dropped. The title falls back to the url, content falls back
        // to empty, and publishedAt stays optional.
        if (!url)
            continue;
        found.push_back({ *url, reply::string(element, "title").value_or(*url),
            reply::string(element, "content").value_or(""), reply::string(element, "publishedAt") });
    }
    return found;
}

} // namespace zephra
