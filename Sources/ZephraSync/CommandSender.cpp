/*
 * Runs the phone's side of commands. A counter store hands out rising counters that follow
 * wall-clock milliseconds and persists them in preferences. `prepare` takes a counter, a random
 * nonzero command number and the account's current key, identity and device id, then seals the
 * JSON command. `send` posts it and treats the service's "command_exists" conflict as delivery, so
 * one PreparedCommand can be posted again after a lost reply.
 */
#include "ZephraSync/CommandSender.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraSync/Canonical.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCrypto.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zephra {

namespace {

// Any text that is absent, empty, signed other than by a leading '+', not all digits, or
// overflowing reads as 0. For example, "+42" gives 42, while "-1" and "18446744073709551616" give
// 0.
std::uint64_t storedCounter(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return 0;
    std::string_view digits = *text;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

std::uint64_t milliseconds(Date now)
{
    // Negative, NaN or out-of-range times give 0, so the stored counter alone decides.
    const double ms = now.unixSeconds() * 1000;
    if (!(ms >= 0) || ms >= 18446744073709551616.0)
        return 0;
    return static_cast<std::uint64_t>(ms);
}

std::uint64_t randomCommandNumber()
{
    // Eight random bytes are read big-endian, and zero is redrawn, so cmdNo is never 0.
    for (;;) {
        const std::string bytes = synccrypto::randomBytes(8);
        std::uint64_t value = 0;
        for (unsigned char byte : bytes)
            value = value << 8 | byte;
        if (value != 0)
            return value;
    }
}

} // namespace

DefaultsCommandCounter::DefaultsCommandCounter(std::shared_ptr<PreferencesStore> defaults, std::string key, Clock clock)
    : m_defaults(std::move(defaults))
    , m_key(std::move(key))
    , m_clock(std::move(clock))
{
}

std::uint64_t DefaultsCommandCounter::next()
{
    // The lock makes read, increment and write one step for this object only; another object on
    // the same key is not covered.
    std::lock_guard lock(m_lock);
    const std::uint64_t stored = storedCounter(m_defaults->string(m_key));
    // The largest counter has no successor: it stays, and the desktop turns
    // the repeat away as a replay rather than the process stopping.
    const std::uint64_t candidate = stored == UINT64_MAX ? stored : stored + 1;
    // If the stored value is 1700000000500 and the clock reads 1700000000200 (it went back), the
    // result is 1700000000501. If the clock reads 1700000001000, that value wins.
    const std::uint64_t counter = std::max(candidate, milliseconds(m_clock()));
    m_defaults->set(m_key, JSONValue(std::to_string(counter)));
    return counter;
}

bool PreparedCommand::isReusable(Date now) const
{
    const double age = now.secondsSince(madeAt);
    // The window is under 540 s, which stays inside CommandOrder's 600 s maxAge. A NaN age is not
    // reusable, and a negative age (madeAt ahead of now) is.
    return !std::isnan(age) && age < 540;
}

CommandSender::CommandSender(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api,
    std::shared_ptr<CommandCounterStore> counter, Clock clock)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_counter(std::move(counter))
    , m_clock(std::move(clock))
{
}

PreparedCommand CommandSender::prepare(const CommandAction& action, const std::string& sessionID,
    std::optional<Date> queuedAt) const
{
    const auto key = m_account->currentKey();
    const auto identity = m_account->identity();
    const auto deviceID = m_account->deviceID();
    if (!key || !identity || !deviceID)
        throw SyncAccountError::notPaired();
    const Date now = m_clock();
    // The counter is spent before sealing, so a later throw still burns it; the next counter still
    // rises above it.
    const std::uint64_t counter = m_counter->next();
    const SyncCommand command = SyncCommand::make(counter, now, action, queuedAt);
    // cmdNo names the record on the service and is bound into the sealing context, while the
    // counter travels inside the sealed payload.
    const std::uint64_t cmdNo = randomCommandNumber();
    const RecordContext context(RecordKind::command, key->accountID(), sessionID, RecordDirection::toMac, cmdNo, *key);
    std::string sealed = RecordSealer::seal(SyncJSON::encode(command.json()), *key, context, *identity, *deviceID);
    // madeAt is kept for isReusable.
    return { sessionID, cmdNo, key->version(), std::move(sealed), now };
}

void CommandSender::send(const PreparedCommand& command, std::stop_token stop) const
{
    const auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    try {
        // A repost sends the same cmdNo and ciphertext, which is how the service can recognise it
        // as already stored.
        m_api->addCommand(*deviceID, command.sessionID, command.cmdNo, command.keyVersion, command.ct, stop);
    } catch (const SyncAPIError& error) {
        // Only "this command is already there" means it was delivered; any
        // other conflict is a failure the caller must see.
        if (error.kind() == SyncAPIError::Kind::server && error.status() == 409 && error.code() == alreadyStored)
            return;
        throw;
    }
}

void CommandSender::send(const CommandAction& action, const std::string& sessionID, std::optional<Date> queuedAt,
    std::stop_token stop) const
{
    send(prepare(action, sessionID, queuedAt), stop);
}

} // namespace zephra
