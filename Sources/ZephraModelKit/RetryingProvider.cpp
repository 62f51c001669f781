#include "ZephraModelKit/RetryingProvider.h"

#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Random.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace zephra {

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

RetryingProvider::RetryingProvider(std::shared_ptr<const ModelProvider> base, int maxAttempts, double baseDelay,
    double maxDelay, Jitter jitter, Sleep sleep, double silenceLimit, Clock clock, RetryObserver observer)
    : m_base(std::move(base))
    , m_maxAttempts(std::max(maxAttempts, 1))
    , m_baseDelay(baseDelay)
    , m_maxDelay(maxDelay)
    , m_jitter(jitter ? std::move(jitter) : defaultJitter())
    , m_sleep(sleep ? std::move(sleep) : defaultSleep())
    , m_silenceLimit(silenceLimit)
    , m_clock(clock ? std::move(clock) : steadySeconds)
    , m_observer(std::move(observer))
{
}

namespace {

bool isRetryableFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        return providerError.isRetryable();
    } catch (...) {
        return false;
    }
}

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown failure";
    }
}

struct RetryRun {
    std::shared_ptr<const ModelProvider> base;
    int maxAttempts;
    double baseDelay;
    double maxDelay;
    RetryingProvider::Jitter jitter;
    RetryingProvider::Sleep sleep;
    double silenceLimit;
    RetryingProvider::Clock clock;
    RetryingProvider::RetryObserver observer;
    ModelRequest request;

    void operator()(ChannelSender<ModelEvent>& out) const
    {
        auto token = out.stopToken();
        // The last sign of life: the start, then every event of any attempt.
        double lastHeard = clock();
        for (int attempt = 1;; ++attempt) {
            // Only bookkeeping is held back: the first content event hands the
            // attempt over, and a failure after it is never retried.
            std::vector<ModelEvent> heldBack;
            auto flushHeldBack = [&] {
                for (auto& event : heldBack)
                    out.send(std::move(event));
                heldBack.clear();
            };
            std::exception_ptr failure;
            try {
                auto events = base->stream(request);
                while (auto event = events.next(token)) {
                    lastHeard = clock();
                    if (event->isContent()) {
                        flushHeldBack();
                        out.send(std::move(*event));
                        // From here on every event and the end pass unchanged:
                        // the consumer reads the rest of this attempt itself.
                        return out.forward(std::move(events));
                    }
                    heldBack.push_back(std::move(*event));
                }
            } catch (const CancellationError&) {
                return out.finish();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                flushHeldBack();
                return out.finish();
            }
            bool silentTooLong = clock() - lastHeard >= silenceLimit;
            bool retry = isRetryableFailure(failure) && attempt < maxAttempts && !silentTooLong && !token.stop_requested();
            if (!retry) {
                flushHeldBack();
                return out.fail(failure);
            }
            double wait = jitter() * std::min(baseDelay * std::pow(2.0, attempt - 1), maxDelay);
            if (observer)
                observer({ attempt + 1, maxAttempts, wait, describe(failure) });
            sleep(wait, token);
            if (token.stop_requested())
                return out.finish();
        }
    }
};

}

ModelEventStream RetryingProvider::stream(const ModelRequest& request) const
{
    RetryRun run { m_base, m_maxAttempts, m_baseDelay, m_maxDelay, m_jitter, m_sleep, m_silenceLimit, m_clock, m_observer,
        request };
    return ModelEventStream::produce([run = std::move(run)](ChannelSender<ModelEvent>& out) mutable { run(out); });
}

} // namespace zephra
