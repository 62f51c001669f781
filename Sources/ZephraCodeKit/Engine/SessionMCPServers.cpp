#include "ZephraCodeKit/Engine/SessionMCPServers.h"

#include "ZephraCodeKit/MCP/MCPConfig.h"
#include "ZephraCodeKit/MCP/MCPHTTPConnector.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraModelKit/Support/FileContent.h"

namespace zephra::SessionMCPServers {

namespace {

bool ask(const EngineConfiguration& configuration, const std::string& name, const MCPServerConfig& config,
    const std::stop_token& token)
{
    if (!configuration.approveMCPServer || token.stop_requested())
        return false;
    return configuration.approveMCPServer(name, config, token);
}

// The project's ".mcp.json" "mcpServers" object; absent for a file that is
// missing, unreadable, not JSON or without such an object.
std::optional<JSONObject> projectFileServers(const std::filesystem::path& project)
{
    try {
        auto text = readFileIfPresent(project / ".mcp.json", 16 * 1024 * 1024);
        if (!text)
            return std::nullopt;
        auto servers = JSONValue::parse(*text)["mcpServers"];
        if (!servers || !servers->asObject())
            return std::nullopt;
        return *servers->asObject();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

Approved approvedServers(const EngineConfiguration& configuration, const Settings& userSettings,
    const Settings& settings, const std::filesystem::path& project, const std::map<std::string, std::string>& environment,
    std::stop_token token)
{
    Approved result;
    auto userValue = userSettings.raw["mcpServers"].value_or(JSONValue(JSONObject()));
    auto userParsed = MCPConfig::parse(userValue, environment);
    result.notes = std::move(userParsed.diagnostics);
    auto userServers = std::move(userParsed.servers);

    if (userSettings.compatibilityScopes.contains(SettingsScope::user)) {
        for (auto it = userServers.begin(); it != userServers.end();) {
            if (ask(configuration, it->first, it->second, token)) {
                ++it;
                continue;
            }
            result.notes.push_back("MCP server '" + it->first + "' from ~/.claude settings needs approval and was not started");
            it = userServers.erase(it);
        }
    }
    result.servers = userServers;
    if (!configuration.trustProject)
        return result;

    JSONObject combined;
    if (auto value = settings.raw["mcpServers"]; value && value->asObject())
        combined = *value->asObject();
    if (auto file = projectFileServers(project)) {
        for (const auto& [name, declaration] : *file)
            combined.set(name, declaration);
    }
    auto projectParsed = MCPConfig::parse(JSONValue(std::move(combined)), environment);
    result.notes.insert(result.notes.end(), projectParsed.diagnostics.begin(), projectParsed.diagnostics.end());

    for (const auto& [name, config] : projectParsed.servers) {
        if (userServers.contains(name))
            continue;
        if (ask(configuration, name, config, token))
            result.servers.emplace(name, config);
        else
            result.notes.push_back("project MCP server '" + name + "' needs approval and was not started");
    }
    return result;
}

Connected connect(const std::map<std::string, MCPServerConfig>& servers, const EngineConfiguration& configuration,
    const std::filesystem::path& project, std::stop_token token)
{
    MCPManager::StartOptions options;
    options.workingDirectory = project;
    options.environment = configuration.environment;
    options.connectTimeout = 30;
    options.remote = configuration.mcpRemoteConnector;
    if (!options.remote)
        options.remote = std::make_shared<MCPHTTPConnector>(configuration.mcpCredentialStore, configuration.mcpURLSession);
    Connected result;
    result.manager = MCPManager::start(servers, options, token);
    for (const auto& [name, status] : result.manager->statuses()) {
        switch (status.kind) {
        case MCPServerStatus::Kind::connected:
            break;
        case MCPServerStatus::Kind::failed:
            result.notes.push_back("MCP server '" + name + "' failed: " + status.text);
            break;
        case MCPServerStatus::Kind::needsLogin:
            result.notes.push_back("MCP server '" + name + "' " + status.text);
            break;
        }
    }
    const auto& diagnostics = result.manager->diagnostics();
    result.notes.insert(result.notes.end(), diagnostics.begin(), diagnostics.end());
    return result;
}

} // namespace zephra::SessionMCPServers
