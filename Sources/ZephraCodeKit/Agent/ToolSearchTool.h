#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Agent/DeferredTools.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraModelKit/ModelProvider.h"

#include <memory>
#include <string>
#include <vector>

namespace zephra {

// The built-in "ToolSearch" tool: the model loads deferred MCP tools through it,
// by exact names ("select:a,b") or by keywords.
class ToolSearchTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "ToolSearch";

    ToolSearchTool(std::vector<ToolSpec> catalog, std::shared_ptr<DeferredTools> deferred,
        std::shared_ptr<ToolFilter> filter, bool isReadOnly)
        : m_catalog(std::move(catalog))
        , m_deferred(std::move(deferred))
        , m_filter(std::move(filter))
        , m_isReadOnly(isReadOnly)
    {
    }

    std::string name() const override { return std::string(toolName); }
    // The fixed text alone; the loop's offer lists the pending names.
    std::string description() const override { return description({}); }
    JSONValue inputSchema() const override { return schema(); }
    bool isReadOnly() const override { return m_isReadOnly; }
    // Never throws; a failed search is an error output.
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    const std::vector<ToolSpec>& catalog() const { return m_catalog; }

    static const JSONValue& schema();
    // Stops listing names at 15000 characters and says how many were left out.
    static std::string description(const std::vector<std::string>& pendingNames);
    // Keyword ranking: 2 points per term found in the name, 1 per term found in
    // the description; "+term" must be in the name. No limit is applied.
    static std::vector<ToolSpec> rank(const std::vector<ToolSpec>& tools, std::string_view query);

private:
    std::vector<ToolSpec> m_catalog;
    std::shared_ptr<DeferredTools> m_deferred;
    std::shared_ptr<ToolFilter> m_filter;
    bool m_isReadOnly;
};

} // namespace zephra
