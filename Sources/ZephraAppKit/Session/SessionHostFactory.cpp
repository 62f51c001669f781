/*
 * Turns a session request into an `EngineConfiguration` and starts the engine with it.
 * `configuration` resolves home and client, builds the provider callback, and wires the approval
 * broker into the engine's approval, MCP-approval and question callbacks. It sets the fixed
 * choices and finally applies the environment's `adjust`. `start` builds a fresh configuration per
 * call and wraps the started engine in an `EngineSessionHost`.
 */
#include "ZephraAppKit/Session/SessionHostFactory.h"

#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/ProviderFactory.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraCodeKit/Agent/ModelSelection.h"
#include "ZephraCodeKit/Engine/CodeEngine.h"
#include "ZephraCodeKit/MCP/MCPConfig.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Service/ZephraSearch.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zephra {

std::filesystem::path CodeEngineHostFactory::userHome()
{
    // An empty HOME is skipped like an unset one; an empty path is returned when neither source
    // gives a folder.
    if (const char* value = std::getenv("HOME"); value && *value)
        return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

CodeEngineHostFactory::CodeEngineHostFactory() = default;

CodeEngineHostFactory::CodeEngineHostFactory(Environment environment)
    : m_environment(std::move(environment))
{
}

EngineConfiguration CodeEngineHostFactory::configuration(const Request& request) const
{
    auto home = m_environment.home.empty() ? userHome() : m_environment.home;
    auto session = m_environment.session ? m_environment.session : HTTPClient::shared();
    // The same selection goes to the providers and to the engine, so a model switch through the
    // engine reaches providers made later.
    auto selection = std::make_shared<ModelSelection>(request.settings.model);
    auto providers = ProviderFactory::make(request.settings, request.apiKey, request.zephra, selection, session,
        m_environment.agentModels);
    // Only the gateway back end gets the auto classifier model and web search.
    bool service = request.settings.provider == CLIProvider::zephra;
    auto credentials = m_environment.credentialStore ? m_environment.credentialStore() : SystemSecretStore::make();

    // The engine keeps its callbacks for its whole life; they hold the
    // broker's queue, not the broker, so a broker that goes refuses at once.
    std::shared_ptr<ApprovalBroker> broker = request.approvals;
    ApprovalBroker::Requester requester;
    AskUserFunction asker;
    // Without a broker both stay empty: tool and MCP approvals answer false, and the
    // configuration's own asker is kept.
    if (broker) {
        requester = broker->requester();
        asker = broker->asker();
    }

    EngineConfiguration configuration(EngineConfiguration::Arguments {
        .projectDirectory = request.project,
        .homeDirectory = home,
        .dataDirectory = home / ".zephra",
        .modelName = request.settings.model,
        .contextWindow = contextWindow,
        .contextWindowFor = m_environment.contextWindowFor,
        .compactionCeiling = compactionCeiling,
        .permissionMode = std::nullopt,
        .trustProject = request.trustProject,
        .schedulerEnabled = true,
        .worktreesDirectory = std::nullopt,
        .providerFactory = providers,
        .modelSelection = selection,
        .sandbox = std::nullopt,
        .mcpCredentialStore = credentials,
        .mcpURLSession = session,
        .approver = [requester](const ToolCall& call, const PermissionDecision& decision, std::stop_token token) {
            // An empty requester converts to false, which denies the call.
            return requester && requester(call, decision, std::nullopt, std::move(token));
        },
        // The card shows what will run, after expansion, not only the name;
        // the rule offered stays the one for the server's name.
        .approveMCPServer = [requester](const std::string& name, const MCPServerConfig& config, std::stop_token token) {
            if (!requester)
                return false;
            // A pseudo tool call named `mcpServerTool` with the server's name as its argument. The
            // detail sent is the name, a newline, then the expanded config.
            ToolCall call { mcpServerTool, name, false };
            PermissionDecision decision(PermissionBehavior::ask, mcpServerReason, false);
            return requester(call, decision, name + "\n" + MCPConfig::approvalDetail(config), std::move(token));
        },
        .autoClassifierModel = service ? m_environment.autoClassifierModel : std::nullopt,
        .extraInstructions = std::nullopt,
        .maxTurns = maxTurns,
        .environment = {},
    });
    if (asker)
        configuration.asker = asker;
    // Web search needs both the gateway back end and an account, since it uses the account's URL
    // and token.
    if (service && request.zephra)
        configuration.webSearch = ZephraSearch::searcher(ServiceAccess { request.zephra->siteURL,
            request.zephra->accessToken, session });
    configuration.mcpInBackground = true;
    configuration.suggestsNextSteps = true;
    configuration.terminal = request.terminal;
    // Applied last, so it sees and can override every value set above.
    if (m_environment.adjust)
        m_environment.adjust(configuration);
    return configuration;
}

std::shared_ptr<SessionHost> CodeEngineHostFactory::start(const Request& request, std::stop_token token)
{
    // Cancellation goes to the engine's start; whatever that throws reaches the caller unchanged.
    auto engine = CodeEngine::start(configuration(request), request.resume, std::move(token));
    return std::make_shared<EngineSessionHost>(std::move(engine));
}

} // namespace zephra
