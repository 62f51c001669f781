#pragma once

#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraModelKit/JSONValue.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Reads the "mcpServers" object of the settings files and of ".mcp.json".
namespace MCPConfig {

struct ParseResult {
    std::map<std::string, MCPServerConfig> servers;
    // English lines for the user's notices, in the order they arose.
    std::vector<std::string> diagnostics;
};

// Never fails: a defective entry is left out with a diagnostic. "${NAME}" and
// "${NAME:-default}" in commands, arguments, environment and header values,
// URLs and sign-in settings are replaced from `environment`.
ParseResult parse(const JSONValue& value, const std::map<std::string, std::string>& environment);

// What the server will run or reach, exactly as it will be used (after
// expansion), for the user who approves it: the command line of a local
// server, each argument quoted where needed and control characters escaped
// so nothing can hide in it; the URL of a remote one.
std::string approvalDetail(const MCPServerConfig& config);

} // namespace MCPConfig

} // namespace zephra
