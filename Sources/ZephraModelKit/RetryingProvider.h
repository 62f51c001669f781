#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace zephra {

// Repeats a request that failed before its reply delivered any content, with
// exponential back-off and jitter. A consumer sees one reply or one failure.
//
// Silence is not tried again past `silenceLimit` seconds: when the failed
// attempts delivered no event for that long (a stream that went quiet and was
// given up at its idle limit), the failure ends the reply, so a silent model
// is given up at the limit counted from its last sign of life, not once per
// attempt.
class RetryingProvider : public ModelProvider {
public:
    using Jitter = std::function<double()>;
    // Waits the given seconds; returns early (without error) when stopped.
    using Sleep = std::function<void(double seconds, std::stop_token)>;
    // Seconds on a steady clock; tests pass their own.
    using Clock = std::function<double()>;

    static constexpr double defaultSilenceLimit = 600;

    RetryingProvider(std::shared_ptr<const ModelProvider> base, int maxAttempts, double baseDelay, double maxDelay,
        Jitter jitter = {}, Sleep sleep = {}, double silenceLimit = defaultSilenceLimit, Clock clock = {});

    ModelEventStream stream(const ModelRequest& request) const override;

    int maxAttempts() const { return m_maxAttempts; }

private:
    std::shared_ptr<const ModelProvider> m_base;
    int m_maxAttempts;
    double m_baseDelay;
    double m_maxDelay;
    Jitter m_jitter;
    Sleep m_sleep;
    double m_silenceLimit;
    Clock m_clock;
};

} // namespace zephra
