#pragma once

#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/RetryingProvider.h"
#include "zephra-code/CLIArguments.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace zephra {

class HTTPClient;

// A problem with what the options and environment give for reaching the
// model; the message is one line for the user.
class ProviderSetupError : public std::runtime_error {
public:
    enum class Kind { environment, usage };
    explicit ProviderSetupError(const std::string& message, Kind kind = Kind::environment)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    // An option's value is wrong (exit status 2), not the environment.
    bool isUsageError() const { return m_kind == Kind::usage; }

private:
    Kind m_kind;
};

// The id of the session the providers serve, known once the session has
// started (the service's gateway sends it with every request).
class SessionIdentity {
public:
    void set(std::string id)
    {
        std::scoped_lock lock(m_mutex);
        m_id = std::move(id);
    }
    std::string get() const
    {
        std::scoped_lock lock(m_mutex);
        return m_id;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_id;
};

// Makes the model back ends of a command-line session from its options and
// the environment.
namespace ProviderSetup {

// A provider for a model name (already resolved by ModelAliases); `main` is
// the session's own agent, as opposed to a sub-agent or helper.
using Factory = std::function<std::shared_ptr<const ModelProvider>(const std::string& model, bool main)>;

// Throws ProviderSetupError when the key variable is unset or empty or the
// base URL is not an absolute http(s) URL. `onRetry` hears of every retry.
Factory make(const CLIOptions& options, const std::map<std::string, std::string>& environment,
    std::shared_ptr<HTTPClient> session, std::shared_ptr<SessionIdentity> identity,
    RetryingProvider::RetryObserver onRetry = {});

} // namespace ProviderSetup

} // namespace zephra
