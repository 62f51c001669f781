#include "ZephraCodeKit/MCP/MCPManager.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/MCPOAuthDiscovery.h"
#include "ZephraCodeKit/MCP/MCPToolAdapter.h"
#include "ZephraCodeKit/MCP/StdioTransport.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <set>

namespace zephra {

struct MCPManager::Outcome {
    std::string name;
    MCPServerStatus status;
    std::shared_ptr<MCPServerLink> link;
    std::vector<std::shared_ptr<MCPToolAdapter>> tools;
};

namespace {

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return MCPError::closed().description();
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

} // namespace

std::shared_ptr<MCPManager> MCPManager::start(const std::map<std::string, MCPServerConfig>& servers,
    const StartOptions& options, const std::stop_token& token)
{
    std::vector<Outcome> outcomes(servers.size());
    {
        TaskScope scope(TaskScope::Options { .parent = token });
        std::size_t index = 0;
        // A pair, not bindings: clang 14 cannot capture those.
        for (const auto& server : servers) {
            Outcome& outcome = outcomes[index++];
            scope.spawn([&outcome, &server, &options](std::stop_token stop) {
                outcome = connectServer(server.first, server.second, options, stop);
            });
        }
        scope.wait();
    }

    auto manager = std::shared_ptr<MCPManager>(new MCPManager());
    // Code-point order, canonically equivalent names counting as one.
    std::sort(outcomes.begin(), outcomes.end(),
        [](const Outcome& a, const Outcome& b) { return text::nfc(a.name) < text::nfc(b.name); });
    std::set<std::string> taken;
    std::vector<std::shared_ptr<MCPToolAdapter>> kept;
    for (auto& outcome : outcomes) {
        manager->m_startStatuses[outcome.name] = outcome.status;
        if (outcome.link)
            manager->m_links[outcome.name] = outcome.link;
        for (auto& adapter : outcome.tools) {
            std::string name = adapter->name();
            if (name.size() > MCPToolAdapter::maxNameLength) {
                manager->m_diagnostics.push_back("MCP tool " + name + " ignored: the name is longer than "
                    + std::to_string(MCPToolAdapter::maxNameLength) + " characters");
            } else if (!taken.insert(name).second) {
                manager->m_diagnostics.push_back("duplicate MCP tool name " + name + " ignored");
            } else {
                kept.push_back(std::move(adapter));
            }
        }
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a->name() < b->name(); });
    manager->m_tools.assign(kept.begin(), kept.end());
    return manager;
}

MCPManager::Outcome MCPManager::connectServer(const std::string& name, const MCPServerConfig& config,
    const StartOptions& options, const std::stop_token& token)
{
    if (const auto* http = std::get_if<MCPServerConfig::HTTP>(&config.transport))
        return connectRemote(name, config, http->url, false, options, token);
    if (const auto* sse = std::get_if<MCPServerConfig::SSE>(&config.transport))
        return connectRemote(name, config, sse->url, true, options, token);

    const auto& stdio = std::get<MCPServerConfig::Stdio>(config.transport);
    auto environment = StdioTransport::serverEnvironment(options.environment, stdio.environment);
    MCPServerLink::ConnectFunction connect = [command = stdio.command, arguments = stdio.arguments,
                                                 directory = options.workingDirectory, environment,
                                                 timeout = options.connectTimeout](const std::stop_token& stop) {
        auto process = StdioTransport::launch(command, arguments, directory, environment);
        return MCPClient::connect(std::make_unique<StdioTransport>(std::move(process)), timeout, stop);
    };
    try {
        auto client = connect(token);
        return connected(name, std::move(client), std::move(connect), token);
    } catch (...) {
        return { name, MCPServerStatus::failed(describe(std::current_exception())), nullptr, {} };
    }
}

MCPManager::Outcome MCPManager::connectRemote(const std::string& name, const MCPServerConfig& config,
    const std::string& url, bool sse, const StartOptions& options, const std::stop_token& token)
{
    auto parsed = URL::parse(url);
    if (!parsed || !parsed->host() || parsed->host()->empty())
        return { name, MCPServerStatus::failed("invalid URL: " + url), nullptr, {} };
    if (!MCPOAuthDiscovery::isSecure(*parsed))
        return { name, MCPServerStatus::failed("remote MCP servers must use https (" + url + ")"), nullptr, {} };
    if (!options.remote)
        return { name, MCPServerStatus::failed("remote MCP servers cannot be reached from here"), nullptr, {} };
    try {
        auto connect = options.remote->connector(name, config, *parsed, sse, options.connectTimeout);
        auto client = connect(token);
        return connected(name, std::move(client), std::move(connect), token);
    } catch (const MCPError& error) {
        if (error.kind() != MCPError::Kind::unauthorized)
            return { name, MCPServerStatus::failed(error.description()), nullptr, {} };
        if (config.oauthEnabled)
            return { name, MCPServerStatus::needsLogin(needsLoginText), nullptr, {} };
        return { name, MCPServerStatus::failed(error.text()), nullptr, {} };
    } catch (...) {
        return { name, MCPServerStatus::failed(describe(std::current_exception())), nullptr, {} };
    }
}

MCPManager::Outcome MCPManager::connected(const std::string& name, std::shared_ptr<MCPClient> client,
    MCPServerLink::ConnectFunction connect, const std::stop_token& token)
{
    std::vector<MCPClient::Tool> listed;
    try {
        listed = client->listTools(token);
    } catch (...) {
        client->close();
        return { name, MCPServerStatus::failed(describe(std::current_exception())), nullptr, {} };
    }
    auto info = client->serverInfo();
    auto link = std::make_shared<MCPServerLink>(
        std::move(client), std::move(info), static_cast<int>(listed.size()), std::move(connect));
    Outcome outcome { name, link->status(), link, {} };
    for (auto& tool : listed)
        outcome.tools.push_back(std::make_shared<MCPToolAdapter>(name, std::move(tool), link));
    return outcome;
}

std::map<std::string, MCPServerStatus> MCPManager::statuses() const
{
    auto statuses = m_startStatuses;
    for (const auto& [name, link] : m_links)
        statuses[name] = link->status();
    return statuses;
}

std::vector<std::int32_t> MCPManager::processIDs() const
{
    std::vector<std::int32_t> ids;
    for (const auto& [name, link] : m_links)
        ids.push_back(link->processID());
    return ids;
}

void MCPManager::shutdown()
{
    for (const auto& [name, link] : m_links)
        link->close();
}

} // namespace zephra
