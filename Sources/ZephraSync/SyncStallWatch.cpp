/*
 * Turns repeated sync failures into a one-time stall report per direction.
 * `SyncStallWatch::failed` first drops cancellations and network errors, then asks that
 * direction's SyncFailureWatch whether a streak has lasted past 300 seconds. If so, it builds a
 * SyncStall whose text comes from `diagnose`. `succeeded` resets the direction so a later streak
 * can be reported again.
 */
#include "ZephraSync/SyncStallWatch.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraSync/SyncAPIError.h"
#include "ZephraSync/SyncAccountError.h"
#include "ZephraSync/SyncCryptoError.h"

#include <cmath>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace zephra {

std::string_view SyncStall::toText(Direction direction)
{
    return direction == Direction::sending ? "sending" : "receiving";
}

std::optional<SyncStall::Direction> SyncStall::directionFromText(std::string_view text)
{
    if (text == "sending")
        return Direction::sending;
    if (text == "receiving")
        return Direction::receiving;
    return std::nullopt;
}

std::string SyncStall::message(Date now) const
{
    // Whole minutes, truncated. For example, 330 s since `failingSince` shows 5.
    const auto minutes = static_cast<long long>(std::trunc(now.secondsSince(failingSince) / 60));
    return std::string(direction == Direction::sending ? "Enviar" : "Receber") + " na sincronização falha há "
        + std::to_string(minutes) + " min: " + lastError;
}

std::string SyncStall::diagnose(const std::exception& error)
{
    std::string text;
    if (auto* api = dynamic_cast<const SyncAPIError*>(&error)) {
        if (api->kind() == SyncAPIError::Kind::server)
            return "HTTP " + std::to_string(api->status()) + " " + api->code().value_or("");
        text = api->errorDescription();
    } else if (auto* account = dynamic_cast<const SyncAccountError*>(&error)) {
        text = account->errorDescription();
    } else if (auto* crypto = dynamic_cast<const SyncCryptoError*>(&error)) {
        text = crypto->errorDescription();
    } else {
        text = error.what();
    }
    // An empty description falls through to the type's name, so the result is never left empty by
    // this step.
    if (!text.empty())
        return text;
    int status = 0;
    // The demangled buffer is allocated by `__cxa_demangle` and released with free. A non-zero
    // status means demangling failed, so the raw mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(error).name());
}

std::optional<Date> SyncFailureWatch::failed(Date now)
{
    // The first failure only records the streak's start.
    if (!failingSince) {
        failingSince = now;
        return std::nullopt;
    }
    // Strictly more than 300 s. For example, a streak started at t is reported by a failure at
    // t+301, and later failures return nothing until a reset.
    if (!reported && now.secondsSince(*failingSince) > 300) {
        reported = true;
        return failingSince;
    }
    return std::nullopt;
}

SyncFailureWatch& SyncStallWatch::watch(SyncStall::Direction direction)
{
    return direction == SyncStall::Direction::sending ? m_sending : m_receiving;
}

std::optional<SyncStall> SyncStallWatch::failed(SyncStall::Direction direction, const std::exception& error, Date now)
{
    // These return before the watch is touched, which is how they leave a streak unchanged.
    if (dynamic_cast<const CancellationError*>(&error))
        return std::nullopt;
    if (auto* api = dynamic_cast<const SyncAPIError*>(&error); api && api->kind() == SyncAPIError::Kind::network)
        return std::nullopt;
    auto since = watch(direction).failed(now);
    if (!since)
        return std::nullopt;
    return SyncStall { direction, *since, SyncStall::diagnose(error) };
}

void SyncStallWatch::succeeded(SyncStall::Direction direction)
{
    // Replacing the whole watch clears both the start time and the reported flag.
    watch(direction) = SyncFailureWatch {};
}

} // namespace zephra
