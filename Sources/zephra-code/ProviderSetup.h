#pragma once

#include "ZephraModelKit/ModelProvider.h"
#include "zephra-code/CLIArguments.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zephra {

class HTTPClient;

// A problem with what the options and environment give for reaching the
// model; the message is one line for the user.
class ProviderSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes the model back ends of a command-line session from its options and
// the environment.
namespace ProviderSetup {

// Makes a provider for a model name (already resolved by ModelAliases).
using Factory = std::function<std::shared_ptr<const ModelProvider>(const std::string& model)>;

// Throws ProviderSetupError when the key variable is unset or empty, the base
// URL is not an absolute http(s) URL, or the provider is not available.
Factory make(const CLIOptions& options, const std::map<std::string, std::string>& environment,
    std::shared_ptr<HTTPClient> session);

} // namespace ProviderSetup

} // namespace zephra
