#pragma once

#include "ZephraAppKit/Session/ProviderSettings.h"
#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class ApprovalBroker;
class HTTPClient;
class SecretStore;
class SessionHost;
class TerminalControlling;

// Starts the engine of a session in a project folder.
class SessionHostFactory {
public:
    struct Request {
        std::filesystem::path project;
        // The project's own settings layers are read only when trusted.
        bool trustProject = false;
        // A stored session to continue; none starts a new one.
        std::optional<std::string> resume {};
        std::shared_ptr<ApprovalBroker> approvals {};
        ProviderSettings settings {};
        std::optional<std::string> apiKey {};
        std::optional<ZephraAccess> zephra {};
        std::shared_ptr<TerminalControlling> terminal {};
    };

    virtual ~SessionHostFactory() = default;
    // Blocks (a worker thread); throws what the engine's start throws.
    virtual std::shared_ptr<SessionHost> start(const Request& request, std::stop_token token = {}) = 0;
};

// The one factory: the app's fixed engine choices, the broker wired to the
// engine's approval, MCP-approval and question callbacks, providers made by
// `ProviderFactory`.
class CodeEngineHostFactory final : public SessionHostFactory {
public:
    static constexpr std::int64_t contextWindow = 200000;
    static constexpr std::int64_t compactionCeiling = 300000;
    static constexpr int maxTurns = 50;
    static constexpr const char* mcpServerTool = "MCP server";
    static constexpr const char* mcpServerReason = "Iniciar este servidor executa um comando no seu computador.";

    // What the app takes from the machine and from the model catalogue; the
    // defaults are the real ones, tests give their own.
    struct Environment {
        std::filesystem::path home; // empty: the user's home folder
        std::shared_ptr<HTTPClient> session {}; // absent: the shared client
        std::function<std::shared_ptr<SecretStore>()> credentialStore {}; // absent: the system's
        EngineConfiguration::ContextWindowLookup contextWindowFor {};
        // Model ids of the service's agent catalogue.
        std::vector<std::string> agentModels {};
        std::optional<std::string> autoClassifierModel {};
        // Laid over the configuration before the engine starts (tests: sandbox off).
        std::function<void(EngineConfiguration&)> adjust {};
    };

    // $HOME, else the password database's home folder.
    static std::filesystem::path userHome();

    CodeEngineHostFactory();
    explicit CodeEngineHostFactory(Environment environment);

    // The configuration `start` gives the engine, for a home folder.
    EngineConfiguration configuration(const Request& request) const;
    std::shared_ptr<SessionHost> start(const Request& request, std::stop_token token = {}) override;

private:
    Environment m_environment;
};

} // namespace zephra
