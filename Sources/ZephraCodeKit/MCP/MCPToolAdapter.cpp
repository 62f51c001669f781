#include "ZephraCodeKit/MCP/MCPToolAdapter.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

bool isNameCharacter(std::string_view cluster)
{
    if (cluster.size() != 1)
        return false;
    char c = cluster[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One "_" per user-perceived character, so "é" written with a combining accent
// is one replacement, not two.
void appendSanitised(std::string& out, std::string_view text)
{
    while (!text.empty()) {
        std::string_view cluster = text::graphemePrefix(text, 1);
        if (cluster.empty())
            cluster = text.substr(0, 1);
        if (isNameCharacter(cluster))
            out += cluster;
        else
            out += '_';
        text.remove_prefix(cluster.size());
    }
}

} // namespace

std::string MCPToolAdapter::qualifiedName(std::string_view server, std::string_view tool)
{
    std::string name = "mcp__";
    appendSanitised(name, server);
    name += "__";
    appendSanitised(name, tool);
    return name;
}

} // namespace zephra
