#include "ZephraModelKit/Support/Random.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include <cstdint>
#include <random>

namespace zephra {

JitterSource defaultJitter()
{
    return [] {
        thread_local std::mt19937_64 engine { std::random_device {}() };
        // 2^53 + 1 equally likely steps so that both ends can come out.
        constexpr std::uint64_t steps = std::uint64_t(1) << 53;
        std::uniform_int_distribution<std::uint64_t> step(0, steps);
        return 0.5 + 0.5 * (static_cast<double>(step(engine)) / static_cast<double>(steps));
    };
}

SleepFunction defaultSleep()
{
    return [](double seconds, std::stop_token token) { sleepFor(seconds, token); };
}

} // namespace zephra
