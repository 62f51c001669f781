#include "ZephraCodeKit/Tools/WebSearchTool.h"

#include "ZephraModelKit/Service/WebSearchToolText.h"
#include "ZephraModelKit/Support/Cancellation.h"

namespace zephra {

WebSearchTool::WebSearchTool(SearchFunction search)
    : m_search(std::move(search))
{
}

std::string WebSearchTool::description() const { return std::string(WebSearchToolText::description); }

JSONValue WebSearchTool::inputSchema() const { return WebSearchToolText::inputSchema(); }

ToolOutput WebSearchTool::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    auto query = WebSearchToolText::query(input);
    if (!query)
        return ToolOutput::error("query must have 3 to 400 characters");
    std::vector<WebSearchResult> results;
    try {
        results = m_search(*query, token);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (const std::exception& error) {
        return ToolOutput::error("The web search failed: " + std::string(error.what()));
    }
    return ToolOutput(WebSearchToolText::render(*query, results), false);
}

} // namespace zephra
