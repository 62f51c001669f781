#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraModelKit/Service/WebSearchResult.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The "WebSearch" tool: hands the query to the search function the host
// injects and answers with the numbered results. Only the cancellation of the
// turn is thrown; a failed search is an error output.
class WebSearchTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "WebSearch";
    // Callable from several threads at once; throws CancellationError when
    // the token fires, anything else on failure.
    using SearchFunction = std::function<std::vector<WebSearchResult>(const std::string& query, std::stop_token)>;

    explicit WebSearchTool(SearchFunction search);

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

private:
    SearchFunction m_search;
};

} // namespace zephra
