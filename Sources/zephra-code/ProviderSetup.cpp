#include "zephra-code/ProviderSetup.h"

#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"
#include "ZephraModelKit/RetryingProvider.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

namespace zephra {

namespace {

constexpr const char* anthropicBaseURL = "https://api.anthropic.com/";
// What a reply may hold when the endpoint does not say.
constexpr std::int64_t openAIMaxTokens = 8192;

URL baseURL(const std::string& text)
{
    auto url = URL::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host())
        throw ProviderSetupError("--base-url '" + text + "' is not an http or https address");
    return *url;
}

// As the app does: four attempts, one second doubling up to thirty.
std::shared_ptr<const ModelProvider> retrying(std::shared_ptr<const ModelProvider> provider)
{
    return std::make_shared<RetryingProvider>(std::move(provider), 4, 1.0, 30.0);
}

} // namespace

ProviderSetup::Factory ProviderSetup::make(const CLIOptions& options,
    const std::map<std::string, std::string>& environment, std::shared_ptr<HTTPClient> session)
{
    if (options.provider == CLIProvider::zephra)
        throw ProviderSetupError("--provider zephra is not available in this build yet");
    std::string variable = options.resolvedAPIKeyVariable();
    auto found = environment.find(variable);
    if (variable.empty() || found == environment.end() || found->second.empty())
        throw ProviderSetupError("no API key: set " + (variable.empty() ? std::string("the variable named by --api-key-env") : variable)
            + " to your key");
    std::string key = found->second;

    if (options.provider == CLIProvider::anthropic) {
        URL url = baseURL(options.resolvedBaseURL().value_or(anthropicBaseURL));
        return [key, url, session](const std::string& model) {
            return retrying(std::make_shared<AnthropicProvider>(key, model, url, std::nullopt, true, session));
        };
    }
    URL url = baseURL(options.resolvedBaseURL().value_or(""));
    return [key, url, session](const std::string& model) {
        return retrying(std::make_shared<OpenAICompatibleProvider>(key, model, url, HTTPHeaders {}, openAIMaxTokens, session));
    };
}

} // namespace zephra
