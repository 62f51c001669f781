/*
 * Turns successive snapshots of one conversation into at most one alert per call. It compares each
 * snapshot with the attention id and running flag kept from the previous call.
 */
#include "ZephraAppKit/Background/SessionAlertWatch.h"

namespace zephra {

std::optional<SessionAlert> SessionAlertWatch::observe(const SessionAlertState& state)
{
    // The old values are copied out before being overwritten, so the memory is updated even on the
    // early returns below.
    std::optional<bool> wasRunning = seenRunning;
    std::optional<std::string> wasAttention = seenAttention;
    seenAttention = state.attention ? std::optional<std::string>(state.attention->id) : std::nullopt;
    seenRunning = state.running;

    if (!wasRunning)
        return std::nullopt;
    // Only a changed id alerts: attention "A" followed by "A" gives nothing, "A" followed by "B"
    // gives an attention alert.
    if (state.attention && state.attention->id != wasAttention)
        return SessionAlert::attentionOf(*state.attention);
    if (*wasRunning && !state.running)
        return SessionAlert::finished();
    return std::nullopt;
}

} // namespace zephra
