#pragma once

#include "ZephraModelKit/Service/WebSearchResult.h"
#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The search function both web-search tools are built with.
using WebSearchFunction = std::function<std::vector<WebSearchResult>(const std::string& query, std::stop_token token)>;

namespace ZephraSearch {

// Each call searches with a fresh lower-case request id.
WebSearchFunction searcher(ServiceAccess access);

// One search: POST "api/v1/agent/search" with the query and request id.
// Fails with ProviderError::invalidResponse("the search results are missing")
// for a reply without a "results" array.
std::vector<WebSearchResult> search(std::string_view query, std::string_view requestID, const ServiceAccess& access,
    std::stop_token token = {});

} // namespace ZephraSearch

} // namespace zephra
