/*
 * Turns a context meter into the figures the context card draws. The split's four shares are
 * copied as given, while used, cached and the percentage are clamped so that used never exceeds
 * the window and cached never exceeds used.
 */
#include "ZephraAppKit/Inspector/ContextSlices.h"

#include <algorithm>
#include <cmath>

namespace zephra {

ContextSlices ContextSlices::from(const ContextMeter& meter)
{
    auto split = meter.split();
    ContextSlices slices;
    slices.system = split.system;
    slices.tools = split.tools;
    slices.conversation = split.conversation;
    slices.free = split.free;
    slices.window = std::max<std::int64_t>(meter.window, 0);
    slices.used = std::min(std::max<std::int64_t>(meter.tokens, 0), slices.window);
    std::int64_t cached = meter.breakdown ? std::max<std::int64_t>(meter.breakdown->cached, 0) : 0;
    slices.cached = std::min(cached, slices.used);
    slices.compactAt = meter.compactAt;
    if (meter.window >= 1) {
        // The raw token count is used, so 150 tokens in a window of 100 gives a ratio of 1.5,
        // clamped to 1.0, and a percent of 100. A window below 1 leaves percent at 0 and, through
        // the clamps above, used and cached at 0.
        double ratio = std::clamp(static_cast<double>(meter.tokens) / static_cast<double>(meter.window), 0.0, 1.0);
        slices.percent = static_cast<std::int64_t>(std::round(ratio * 100));
    }
    return slices;
}

} // namespace zephra
