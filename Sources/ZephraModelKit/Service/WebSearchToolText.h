#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Service/WebSearchResult.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// What every web-search tool of the application shares: the description and
// input schema given to the model, the query rule and the result text. Each
// tool supplies its own name.
namespace WebSearchToolText {

extern const std::string_view description;
const JSONValue& inputSchema();

// The input's "query" trimmed, when it has 3 to 400 characters.
std::optional<std::string> query(const JSONValue& input);

// The numbered text the model reads; the no-results text for an empty list.
std::string render(std::string_view query, const std::vector<WebSearchResult>& results);

} // namespace WebSearchToolText

} // namespace zephra
