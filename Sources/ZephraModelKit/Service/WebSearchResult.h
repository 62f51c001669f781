#pragma once

#include <optional>
#include <string>

namespace zephra {

// One page a web search found.
struct WebSearchResult {
    std::string url;
    std::string title;
    std::string content; // an excerpt of the page
    std::optional<std::string> publishedAt; // as the service gives it, not parsed

    bool operator==(const WebSearchResult&) const = default;
};

} // namespace zephra
