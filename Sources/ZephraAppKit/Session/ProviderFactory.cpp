/*
 * Builds the callback an engine calls whenever it needs a model provider. `make` fills in a
 * missing selection or HTTP client. It fixes one random gateway session id and one shared history
 * trust, then captures everything by value. Each call of the returned lambda picks a provider by
 * the configured back end and wraps it in `retrying`. A requested model of none means the
 * session's own turns: for the gateway that chooses the "main" role and the shared trust.
 * `gatewayModelID` decides which model id the gateway is asked for.
 */
#include "ZephraAppKit/Session/ProviderFactory.h"

#include "ZephraCodeKit/Agent/ModelSelection.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"
#include "ZephraModelKit/ModelAliases.h"
#include "ZephraModelKit/RetryingProvider.h"
#include "ZephraModelKit/Service/GatewayHistory.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraModelKit/Support/URL.h"

#include <algorithm>

namespace zephra {

namespace {

// Passed only to the OpenAI-compatible provider; the Anthropic and gateway constructors below take
// no token cap.
constexpr std::int64_t openAIMaxTokens = 8192;

// Blanks are spaces and tabs; a line break is part of the value.
std::optional<URL> parsedBaseURL(const std::optional<std::string>& setting)
{
    // No setting, an all-blank one, or a value `URL::parse` rejects all yield none, so the caller
    // falls back to its default URL. Example: "  ab\t" gives first = 2 and last = 3, so "ab" is
    // parsed.
    if (!setting)
        return std::nullopt;
    auto first = setting->find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    auto last = setting->find_last_not_of(" \t");
    return URL::parse(std::string_view(*setting).substr(first, last - first + 1));
}

std::shared_ptr<const ModelProvider> retrying(std::shared_ptr<const ModelProvider> base)
{
    // Every provider the lambda returns passes through here, so the retry layer is always the
    // outermost one.
    return std::make_shared<RetryingProvider>(std::move(base), 4, 1.0, 30.0);
}

} // namespace

ProviderFactory::MissingCredential::MissingCredential()
    : std::runtime_error("Entre na Tessaly nos Ajustes.")
{
}

std::string ProviderFactory::gatewayModelID(const std::optional<std::string>& requested, const std::string& selected,
    const std::vector<std::string>& agentModels)
{
    // Linear search. With agentModels ["a", "b"]: requested "a" gives "a"; requested "c" or none
    // gives `selected`.
    if (requested && std::find(agentModels.begin(), agentModels.end(), *requested) != agentModels.end())
        return *requested;
    return selected;
}

EngineConfiguration::ProviderFactory ProviderFactory::make(const ProviderSettings& settings,
    const std::optional<std::string>& apiKey, const std::optional<ZephraAccess>& zephra,
    std::shared_ptr<ModelSelection> selection, std::shared_ptr<HTTPClient> session, std::vector<std::string> agentModels)
{
    // These fallbacks are resolved once per `make`, so every provider from one callback shares the
    // same selection and client.
    if (!selection)
        selection = std::make_shared<ModelSelection>(settings.model);
    if (!session)
        session = HTTPClient::shared();
    // One id per `make` call, shared by all gateway providers this callback creates, main and
    // subagent alike.
    auto gatewaySession = UUID::random().lowerText();
    auto trust = std::make_shared<HistoryTrust>();
    auto base = parsedBaseURL(settings.baseURL);
    // A missing key becomes an empty string rather than an error.
    std::string key = apiKey.value_or("");

    // Captures by value, so the callback outlives `make`'s arguments. The selection, client and
    // trust are shared pointers, so a later change to the selection reaches providers made
    // afterwards.
    return [settings, key, zephra, selection, session, base, gatewaySession, trust, agentModels](
               const std::optional<std::string>& requested) -> std::shared_ptr<const ModelProvider> {
        switch (settings.provider) {
        case CLIProvider::anthropic: {
            // A requested model wins over the current selection; either is passed through the
            // alias table first.
            auto model = ModelAliases::resolve(requested ? requested : std::optional(selection->name()));
            // The settings' base URL if it parsed, else the Anthropic constant, which is
            // dereferenced as parsed.
            auto url = base.value_or(*URL::parse(anthropicBaseURL));
            return retrying(std::make_shared<AnthropicProvider>(key, model, url, std::nullopt, true, session));
        }
        case CLIProvider::openRouter:
        case CLIProvider::openAICompatible: {
            HTTPHeaders headers { { "HTTP-Referer", siteAddress }, { "X-Title", appTitle } };
            // OpenRouter and OpenAI-compatible share this path; the model is always the
            // selection's name, whatever was requested.
            auto url = base.value_or(OpenAICompatibleProvider::openRouterBaseURL());
            return retrying(std::make_shared<OpenAICompatibleProvider>(key, selection->name(), url, headers,
                openAIMaxTokens, session));
        }
        case CLIProvider::zephra: {
            // With an account the gateway uses its site URL and the settings' base URL is not
            // read; without one it uses the base URL, else the placeholder.
            auto url = zephra ? zephra->siteURL : base.value_or(*URL::parse(placeholderURL));
            bool main = !requested.has_value();
            // The account is checked only when a token is asked for. A provider is still built
            // without an account and fails later with `MissingCredential`.
            AccessTokenProvider token = [zephra](bool forceRefresh, std::stop_token stop) -> std::string {
                if (!zephra)
                    throw MissingCredential();
                return zephra->accessToken(forceRefresh, std::move(stop));
            };
            // Main-turn providers all share the one trust; each subagent provider gets a fresh
            // one.
            return retrying(std::make_shared<ZephraGatewayProvider>(url,
                gatewayModelID(requested, selection->name(), agentModels), gatewaySession, main ? "main" : "subagent",
                std::nullopt, std::nullopt, std::nullopt, std::move(token), session,
                main ? trust : std::make_shared<HistoryTrust>()));
        }
        }
        // Reached only for a provider value that no case names.
        return nullptr;
    };
}

} // namespace zephra
