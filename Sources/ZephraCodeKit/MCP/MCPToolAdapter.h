#pragma once

#include "ZephraCodeKit/MCP/MCPClient.h"
#include "ZephraCodeKit/MCP/MCPServerLink.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <memory>
#include <string>
#include <string_view>

namespace zephra {

// One tool of a connected MCP server, offered to the model under
// "mcp__<server>__<tool>". Its calls go through the server's link and never
// throw: every failure becomes an error output naming the server.
class MCPToolAdapter final : public AgentTool {
public:
    static constexpr std::size_t maxNameLength = 64;
    // Seconds a call may take.
    static constexpr double callTimeout = 600;

    MCPToolAdapter(std::string server, MCPClient::Tool tool, std::shared_ptr<MCPServerLink> link);

    // "mcp__" + server + "__" + tool, each name with every Unicode scalar
    // other than A-Z, a-z, 0-9, "_" and "-" replaced by one "_".
    static std::string qualifiedName(std::string_view server, std::string_view tool);

    const std::string& server() const { return m_server; }
    const MCPClient::Tool& tool() const { return m_tool; }

    std::string name() const override { return m_name; }
    std::string description() const override { return m_tool.description; }
    JSONValue inputSchema() const override { return m_tool.inputSchema; }
    bool isReadOnly() const override { return m_tool.readOnly; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

private:
    std::string m_server;
    MCPClient::Tool m_tool;
    std::shared_ptr<MCPServerLink> m_link;
    std::string m_name;
};

} // namespace zephra
