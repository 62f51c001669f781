#include "ZephraCodeKit/MCP/MCPToolAdapter.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"

namespace zephra {

namespace {

bool isNameCharacter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void appendSanitised(std::string& out, std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto decoded = utf8::decode(text, offset);
        if (decoded.length == 1 && isNameCharacter(static_cast<unsigned char>(text[offset])))
            out += text[offset];
        else
            out += '_';
        offset += decoded.length;
    }
}

} // namespace

MCPToolAdapter::MCPToolAdapter(std::string server, MCPClient::Tool tool, std::shared_ptr<MCPServerLink> link)
    : m_server(std::move(server))
    , m_tool(std::move(tool))
    , m_link(std::move(link))
    , m_name(qualifiedName(m_server, m_tool.name))
{
}

std::string MCPToolAdapter::qualifiedName(std::string_view server, std::string_view tool)
{
    std::string name = "mcp__";
    appendSanitised(name, server);
    name += "__";
    appendSanitised(name, tool);
    return name;
}

ToolOutput MCPToolAdapter::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    try {
        auto result = m_link->callTool(m_tool.name, input, m_tool.readOnly, callTimeout, token);
        return ToolOutput(result.text.empty() ? "(no output)" : std::move(result.text), result.isError);
    } catch (const CancellationError&) {
        throw; // the turn was stopped: not a failure of the tool
    } catch (const std::exception& error) {
        return ToolOutput::error("MCP server '" + m_server + "': " + error.what());
    }
}

} // namespace zephra
