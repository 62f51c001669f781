#pragma once

#include "ZephraCodeKit/Engine/EngineConfiguration.h"
#include "ZephraCodeKit/MCP/MCPServerConfig.h"
#include "ZephraCodeKit/Permissions/Settings.h"

#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class MCPManager;

// Which MCP servers a session may start, and starting them. Servers declared
// in the user's own settings start as they are; those of a settings file the
// outside agent wrote (~/.claude) and every server of a trusted project (its
// settings and ".mcp.json") are put to the host first, one at a time in
// name order. An untrusted project's declarations are never read.
namespace SessionMCPServers {

struct Approved {
    std::map<std::string, MCPServerConfig> servers;
    std::vector<std::string> notes;
};

// Never fails. `environment` expands the declarations' variables (the process
// environment with the configuration's over it). A cancelled wait for an
// approval refuses that server and every later one.
Approved approvedServers(const EngineConfiguration& configuration, const Settings& userSettings,
    const Settings& settings, const std::filesystem::path& project, const std::map<std::string, std::string>& environment,
    std::stop_token token = {});

struct Connected {
    std::shared_ptr<MCPManager> manager;
    std::vector<std::string> notes;
};

// Never fails: a server that cannot be reached is a note and a status.
Connected connect(const std::map<std::string, MCPServerConfig>& servers, const EngineConfiguration& configuration,
    const std::filesystem::path& project, std::stop_token token = {});

} // namespace SessionMCPServers

} // namespace zephra
