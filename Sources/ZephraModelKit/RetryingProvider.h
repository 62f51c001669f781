#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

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
    // Told before each wait for another attempt, so a front end can say why
    // the reply is late. Called on the stream's producer thread.
    struct Retry {
        int nextAttempt = 0; // 2 for the first retry
        int maxAttempts = 0;
        double delay = 0; // seconds
        std::string reason; // the failure's description
    };
    using RetryObserver = std::function<void(const Retry&)>;

    static constexpr double defaultSilenceLimit = 600;

    RetryingProvider(std::shared_ptr<const ModelProvider> base, int maxAttempts, double baseDelay, double maxDelay,
        Jitter jitter = {}, Sleep sleep = {}, double silenceLimit = defaultSilenceLimit, Clock clock = {},
        RetryObserver observer = {});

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
    RetryObserver m_observer;
};

} // namespace zephra
