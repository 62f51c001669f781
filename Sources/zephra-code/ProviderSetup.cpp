/*
 * Builds the factory that turns a resolved model name into a model back end for a command-line
 * session. The API key is taken from the environment variable the options name, and the base URL
 * is checked, before any provider exists, so bad setup surfaces at once as a ProviderSetupError.
 * Each provider kind then gets a closure that makes a fresh back end and wraps it in a retrying
 * layer. The gateway kind waits until its first request to build the real provider, so the session
 * id set later through SessionIdentity is the one it carries.
 */
#include "zephra-code/ProviderSetup.h"

#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"
#include "ZephraModelKit/RetryingProvider.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

namespace zephra {

namespace {

// Used only for the Anthropic provider, and only when the options give no base URL.
constexpr const char* anthropicBaseURL = "https://api.anthropic.com/";
// What a reply may hold when the endpoint does not say.
constexpr std::int64_t openAIMaxTokens = 8192;

// Rejects text that does not parse, that has another scheme or that has no host. It raises a usage
// error, so the caller can exit with the usage status rather than the environment one.
URL baseURL(const std::string& text)
{
    auto url = URL::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host())
        throw ProviderSetupError("--base-url '" + text + "' is not an http or https address", ProviderSetupError::Kind::usage);
    return *url;
}

// As the app does: four attempts, one second doubling up to thirty.
std::shared_ptr<const ModelProvider> retrying(std::shared_ptr<const ModelProvider> provider,
    const RetryingProvider::RetryObserver& onRetry)
{
    // Default jitter, sleep, clock and silence limit are passed, so callers differ only in the
    // observer. Each factory call wraps a new provider in a new retrying layer.
    return std::make_shared<RetryingProvider>(std::move(provider), 4, 1.0, 30.0, RetryingProvider::Jitter {},
        RetryingProvider::Sleep {}, RetryingProvider::defaultSilenceLimit, RetryingProvider::Clock {}, onRetry);
}

// The service's gateway, made at the first request, when the session's id is
// known (the engine may ask for providers while it starts).
class GatewayProvider final : public ModelProvider {
public:
    GatewayProvider(URL base, std::string model, bool main, std::string token, std::shared_ptr<HTTPClient> session,
        std::shared_ptr<HistoryTrust> trust, std::shared_ptr<SessionIdentity> identity)
        : m_base(std::move(base))
        , m_model(std::move(model))
        , m_main(main)
        , m_token(std::move(token))
        , m_session(std::move(session))
        , m_trust(std::move(trust))
        , m_identity(std::move(identity))
    {
    }

    // Const because it overrides ModelProvider::stream; the lazily built provider and its lock are
    // therefore mutable members.
    ModelEventStream stream(const ModelRequest& request) const override
    {
        std::shared_ptr<const ZephraGatewayProvider> provider;
        {
            std::scoped_lock lock(m_mutex);
            // Only the first request builds the gateway provider, with the session id as it stands
            // then; later requests reuse it, so an id set after that is not picked up.
            if (!m_provider) {
                std::string token = m_token;
                // The token callback ignores both of its arguments and always returns the key
                // copied here.
                m_provider = std::make_shared<ZephraGatewayProvider>(m_base, m_model, m_identity->get(),
                    m_main ? "main" : "subagent", std::nullopt, std::nullopt, std::nullopt,
                    [token](bool, std::stop_token) { return token; }, m_session, m_trust);
            }
            provider = m_provider;
        }
        // Streams after the lock is released, so concurrent requests share one provider without
        // waiting on each other's streams.
        return provider->stream(request);
    }

private:
    URL m_base;
    std::string m_model;
    bool m_main;
    std::string m_token;
    std::shared_ptr<HTTPClient> m_session;
    std::shared_ptr<HistoryTrust> m_trust;
    std::shared_ptr<SessionIdentity> m_identity;
    mutable std::mutex m_mutex;
    // Null until the first stream call; guarded by m_mutex.
    mutable std::shared_ptr<const ZephraGatewayProvider> m_provider;
};

} // namespace

ProviderSetup::Factory ProviderSetup::make(const CLIOptions& options,
    const std::map<std::string, std::string>& environment, std::shared_ptr<HTTPClient> session,
    std::shared_ptr<SessionIdentity> identity, RetryingProvider::RetryObserver onRetry)
{
    // An empty variable name, a missing variable and an empty value all fail the same way. An
    // empty name gets a message pointing at --api-key-env instead of a variable name. The error
    // has the default environment kind, not the usage kind.
    std::string variable = options.resolvedAPIKeyVariable();
    auto found = environment.find(variable);
    if (variable.empty() || found == environment.end() || found->second.empty())
        throw ProviderSetupError("no API key: set "
            + (variable.empty() ? std::string("the variable named by --api-key-env") : variable) + " to your key");
    std::string key = found->second;

    switch (options.provider) {
    case CLIProvider::anthropic: {
        URL url = baseURL(options.resolvedBaseURL().value_or(anthropicBaseURL));
        // The bool telling the main agent from others is ignored here; key, URL, session and
        // observer are captured by value for every later call.
        return [key, url, session, onRetry](const std::string& model, bool) {
            return retrying(std::make_shared<AnthropicProvider>(key, model, url, std::nullopt, true, session), onRetry);
        };
    }
    case CLIProvider::openRouter:
    // OpenRouter and OpenAI-compatible endpoints share one path. When the options resolve no base
    // URL, the fallback is an empty string rather than a fixed address, and it still goes through
    // baseURL's check.
    case CLIProvider::openAICompatible: {
        URL url = baseURL(options.resolvedBaseURL().value_or(""));
        return [key, url, session, onRetry](const std::string& model, bool) {
            return retrying(
                std::make_shared<OpenAICompatibleProvider>(key, model, url, HTTPHeaders {}, openAIMaxTokens, session),
                onRetry);
        };
    }
    case CLIProvider::zephra: {
        URL url = baseURL(options.resolvedBaseURL().value_or(""));
        // The session's own agent shares one ledger of refused history.
        auto trust = std::make_shared<HistoryTrust>();
        // Every provider for the main agent gets the one shared HistoryTrust; each sub-agent or
        // helper provider gets a fresh one of its own.
        return [key, url, session, identity, trust, onRetry](const std::string& model, bool main) {
            return retrying(std::make_shared<GatewayProvider>(url, model, main, key, session,
                                main ? trust : std::make_shared<HistoryTrust>(), identity),
                onRetry);
        };
    }
    }
    // Reached only when the provider value is none of the cases listed above.
    throw ProviderSetupError("unknown provider");
}

} // namespace zephra
