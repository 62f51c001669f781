#pragma once

#include "ZephraAppKit/Session/ProviderSettings.h"
#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephra {

class HTTPClient;
class ModelSelection;

// Makes the model providers of an app session from the user's provider
// settings, each wrapped for retries.
namespace ProviderFactory {

inline constexpr const char* anthropicBaseURL = "https://api.anthropic.com/";
inline constexpr const char* siteAddress = "https://zephra.app/";
inline constexpr const char* appTitle = "Zephra One";
// Where the gateway goes with no account and no base URL: a reserved name
// that never answers.
inline constexpr const char* placeholderURL = "https://gateway.invalid/";

// The gateway asked for a token without a signed-in account.
class MissingCredential : public std::runtime_error {
public:
    MissingCredential();
};

// A callback, callable from any thread, that makes a new provider for a
// requested model (none: the session's own turns). `agentModels` are the
// service catalogue's model ids.
EngineConfiguration::ProviderFactory make(const ProviderSettings& settings, const std::optional<std::string>& apiKey,
    const std::optional<ZephraAccess>& zephra, std::shared_ptr<ModelSelection> selection,
    std::shared_ptr<HTTPClient> session, std::vector<std::string> agentModels = {});

// `requested` when it is one of `agentModels`, else `selected`.
std::string gatewayModelID(const std::optional<std::string>& requested, const std::string& selected,
    const std::vector<std::string>& agentModels);

} // namespace ProviderFactory

} // namespace zephra
