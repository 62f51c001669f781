#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace zephra {

// Repeats a request that failed before its reply delivered any content, with
// exponential back-off and jitter. A consumer sees one reply or one failure.
class RetryingProvider : public ModelProvider {
public:
    using Jitter = std::function<double()>;
    // Waits the given seconds; returns early (without error) when stopped.
    using Sleep = std::function<void(double seconds, std::stop_token)>;

    RetryingProvider(std::shared_ptr<const ModelProvider> base, int maxAttempts, double baseDelay, double maxDelay,
        Jitter jitter = {}, Sleep sleep = {});

    ModelEventStream stream(const ModelRequest& request) const override;

    int maxAttempts() const { return m_maxAttempts; }

private:
    std::shared_ptr<const ModelProvider> m_base;
    int m_maxAttempts;
    double m_baseDelay;
    double m_maxDelay;
    Jitter m_jitter;
    Sleep m_sleep;
};

} // namespace zephra
