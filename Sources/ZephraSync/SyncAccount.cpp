/*
 * Keeps this device's membership in a sync account: identity, device id, pinned signed roster,
 * account keys by version, command replay counters and removed devices, held in one State guarded
 * by m_lock and written to the vault after each committed change. Requests run outside the lock on
 * a copied snapshot and commit back under it. Set-up and joining establish the first pinned
 * roster. Refresh fetches newer sealed rosters and keys, verifies each roster against its
 * predecessor and pins the newest. Approve and revoke publish a successor and pin it once the
 * service accepts. Commands are admitted only from pinned members under held keys.
 */
#include "ZephraSync/SyncAccount.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraSync/KeyWrap.h"
#include "ZephraSync/SyncCryptoError.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

namespace zephra {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Converts fractional seconds to the steady clock's duration. The steady clock keeps wall-clock
// changes from stretching or cutting a poll.
SteadyClock::time_point deadlineAfter(double seconds)
{
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Parses a vault key name as a version. Checking for one to ten plain digits first makes "+1", "
// 1" and "" fail. from_chars then rejects values above the uint32 range: "4294967296" has ten
// digits but yields nothing.
std::optional<std::uint32_t> decimalVersion(std::string_view text)
{
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

SyncAccount::SyncAccount(std::shared_ptr<SyncAPI> api, std::shared_ptr<SyncVault> vault, std::string accountID,
    RosterDevice::Platform platform, IdentityMaker makeIdentity, double pollInterval, double pollTimeout, Clock clock)
    : m_api(std::move(api))
    , m_vault(std::move(vault))
    , m_accountID(std::move(accountID))
    , m_platform(platform)
    , m_makeIdentity(std::move(makeIdentity))
    , m_pollInterval(pollInterval)
    , m_pollTimeout(pollTimeout)
    , m_clock(std::move(clock))
{
}

std::shared_ptr<const DeviceIdentity> SyncAccount::preferredIdentity()
{
    return std::make_shared<const SoftwareDeviceIdentity>();
}

// MARK: Lookups

std::shared_ptr<const DeviceIdentity> SyncAccount::identity() const
{
    std::lock_guard lock(m_lock);
    return m_state.identity;
}

std::optional<std::string> SyncAccount::deviceID() const
{
    std::lock_guard lock(m_lock);
    return m_state.deviceID;
}

bool SyncAccount::isPaired(const State& state)
{
    // Paired needs all four: an identity, a device id, a pinned roster and at least one key. It
    // does not check that the key named by the pinned roster is held; requirePaired does.
    return state.identity && state.deviceID && state.pinned && !state.keys.empty();
}

bool SyncAccount::isPaired() const
{
    std::lock_guard lock(m_lock);
    return isPaired(m_state);
}

std::optional<Roster> SyncAccount::roster() const
{
    std::lock_guard lock(m_lock);
    if (!m_state.pinned)
        return std::nullopt;
    return m_state.pinned->roster();
}

std::optional<AccountKey> SyncAccount::currentKey() const
{
    std::lock_guard lock(m_lock);
    if (!m_state.pinned)
        return std::nullopt;
    // The current key is the one whose version the pinned roster names, not simply the highest
    // held.
    auto found = m_state.keys.find(m_state.pinned->roster().keyVersion);
    if (found == m_state.keys.end())
        return std::nullopt;
    return found->second;
}

std::optional<AccountKey> SyncAccount::key(std::uint32_t version) const
{
    std::lock_guard lock(m_lock);
    auto found = m_state.keys.find(version);
    if (found == m_state.keys.end())
        return std::nullopt;
    return found->second;
}

// Returns `preferring` first when it is held, then every other key from the highest version down.
// Example: held 1, 2, 3 and preferring 2 gives 2, 3, 1.
std::vector<AccountKey> SyncAccount::keys(std::uint32_t preferring) const
{
    std::lock_guard lock(m_lock);
    std::vector<AccountKey> out;
    if (auto found = m_state.keys.find(preferring); found != m_state.keys.end())
        out.push_back(found->second);
    for (auto it = m_state.keys.rbegin(); it != m_state.keys.rend(); ++it)
        if (it->first != preferring)
            out.push_back(it->second);
    return out;
}

std::optional<std::uint32_t> SyncAccount::oldestKeyVersion() const
{
    std::lock_guard lock(m_lock);
    if (m_state.keys.empty())
        return std::nullopt;
    // std::map keeps versions ascending, so begin() is the lowest.
    return m_state.keys.begin()->first;
}

NotificationKeyring SyncAccount::notificationKeyring() const
{
    std::lock_guard lock(m_lock);
    NotificationKeyring keyring { m_accountID, {} };
    for (const auto& [version, key] : m_state.keys)
        keyring.keys[version] = key.notificationKey();
    return keyring;
}

std::optional<P256PublicKey> SyncAccount::signingKey(const std::string& deviceID) const
{
    std::lock_guard lock(m_lock);
    if (!m_state.pinned)
        return std::nullopt;
    const RosterDevice* device = m_state.pinned->roster().device(deviceID);
    if (!device)
        return std::nullopt;
    return device->signingPublicKey();
}

std::vector<FormerDevice> SyncAccount::formerDevices() const
{
    std::lock_guard lock(m_lock);
    return m_state.former;
}

std::optional<SyncAccount::Author> SyncAccount::author(const std::string& deviceID) const
{
    std::lock_guard lock(m_lock);
    // The pinned roster wins. Otherwise the most recently removed entry with that id is used, with
    // the key version at which it was removed. If that entry's device cannot be rebuilt, the
    // search ends empty rather than falling back to an older entry.
    if (m_state.pinned)
        if (const RosterDevice* device = m_state.pinned->roster().device(deviceID))
            return Author { *device, std::nullopt };
    for (auto it = m_state.former.rbegin(); it != m_state.former.rend(); ++it) {
        if (it->id != deviceID)
            continue;
        auto device = it->rosterDevice();
        if (!device)
            return std::nullopt;
        return Author { std::move(*device), it->removedAtKeyVersion };
    }
    return std::nullopt;
}

// MARK: Vault

bool SyncAccount::load()
{
    // A vault that cannot be read is thrown to the caller: starting afresh
    // would reset the replay counters.
    const auto stored = m_vault->load();
    // No stored state: nothing to restore and not paired.
    if (!stored)
        return false;
    // Stored state of another account is cleared and treated as absent.
    if (stored->accountID != m_accountID) {
        m_vault->clear();
        return false;
    }
    State next;
    if (stored->identityKind == SyncVaultState::IdentityKind::enclave)
        EnclaveDeviceIdentity::load(stored->identity);
    next.identity = std::make_shared<const SoftwareDeviceIdentity>(SoftwareDeviceIdentity::fromStoredForm(stored->identity));
    next.identityKind = stored->identityKind;
    next.deviceID = stored->deviceID;
    next.pinned = SignedRoster::fromStoredForm(stored->roster);
    for (const auto& [name, raw] : stored->keys) {
        // Key names are the decimal versions that persist writes. A bad or repeated name fails the
        // whole load rather than dropping that key.
        const auto version = decimalVersion(name);
        if (!version || next.keys.count(*version))
            throw SyncCryptoError::malformed("vault key version");
        next.keys.emplace(*version, AccountKey(*version, raw, m_accountID));
    }
    // An absent command order or former-device list starts empty.
    next.commandOrder = stored->commandOrder ? CommandOrder::fromStoredForm(*stored->commandOrder) : CommandOrder {};
    next.former = stored->formerDevices.value_or(std::vector<FormerDevice> {});
    // The state is built in full before the lock is taken, so a load that throws leaves the
    // current state untouched.
    std::lock_guard lock(m_lock);
    m_state = std::move(next);
    return true;
}

// Needs identity, device id and pinned roster, but not keys. Each key is stored under its decimal
// version, which load parses back. An empty former list is left absent. persist takes no lock
// itself; callers that pass m_state already hold m_lock.
void SyncAccount::persist(const State& state)
{
    if (!state.identity || !state.deviceID || !state.pinned)
        throw SyncAccountError::notPaired();
    SyncVaultState stored;
    stored.accountID = m_accountID;
    stored.deviceID = *state.deviceID;
    stored.identityKind = state.identityKind;
    stored.identity = state.identity->storedForm();
    for (const auto& [version, key] : state.keys)
        stored.keys[std::to_string(version)] = key.raw();
    stored.roster = state.pinned->storedForm();
    stored.commandOrder = state.commandOrder.storedForm();
    if (!state.former.empty())
        stored.formerDevices = state.former;
    m_vault->save(stored);
}

// Only the identity kind survives the reset. The vault is cleared after the lock is released, so a
// failing clear still leaves memory reset.
void SyncAccount::forget()
{
    {
        std::lock_guard lock(m_lock);
        const auto kind = m_state.identityKind;
        m_state = State {};
        m_state.identityKind = kind;
        m_bootstrapPending = false;
    }
    m_vault->clear();
}

// A snapshot of what a paired operation needs, copied under the lock so later requests can use it
// without holding m_lock. Throws notPaired when the key named by the pinned roster is not held.
SyncAccount::Paired SyncAccount::requirePaired() const
{
    std::lock_guard lock(m_lock);
    if (!m_state.identity || !m_state.deviceID || !m_state.pinned)
        throw SyncAccountError::notPaired();
    auto found = m_state.keys.find(m_state.pinned->roster().keyVersion);
    if (found == m_state.keys.end())
        throw SyncAccountError::notPaired();
    return Paired { m_state.identity, *m_state.deviceID, *m_state.pinned, found->second };
}

void SyncAccount::pollSleep(std::stop_token stop) const
{
    // A false result from sleepFor becomes CancellationError.
    if (!sleepFor(m_pollInterval, stop))
        throw CancellationError();
}

// MARK: First device

void SyncAccount::setUpAsFirstDevice(const std::string& name, std::stop_token stop)
{
    bool pending = false;
    std::optional<std::string> pendingDevice;
    {
        std::lock_guard lock(m_lock);
        pending = m_bootstrapPending;
        pendingDevice = m_state.deviceID;
        // A paired device may still come through here while its bootstrap is pending, in order to
        // settle it.
        if (isPaired(m_state) && !pending)
            throw SyncAccountError::alreadyPaired();
    }
    // A pending flag without a device id cannot be confirmed, so a fresh set-up follows.
    if (pending && pendingDevice) {
        // An earlier set-up's answer was lost: ask the service before anything new.
        switch (confirmBootstrap(*pendingDevice, stop)) {
        case BootstrapOutcome::confirmed:
            return;
        case BootstrapOutcome::refused:
            forget(); // it never took: start afresh
            break;
        case BootstrapOutcome::unknown:
            throw SyncAPIError::network("the service's state could not be read back");
        }
    }
    auto identity = m_makeIdentity();
    const std::string deviceID = UUID::random().lowerText();
    // The first key is version 1, the same version under which it is kept in the state below.
    const AccountKey key = AccountKey::generate(1, m_accountID);
    const RosterDevice device { deviceID, name, m_platform, identity->agreementPublicKey().x963(),
        identity->signingPublicKey().x963(), RosterDevice::wholeSeconds(m_clock().unixSeconds()) };
    const SignedRoster genesis = SignedRoster::genesis(device, key, *identity);
    // The key is wrapped for this device's own agreement key with an empty binding, the same form
    // refresh later unwraps.
    const std::string wrapped = KeyWrap::wrap(key, identity->agreementPublicKey(), *identity, m_accountID, "");

    State next;
    {
        std::lock_guard lock(m_lock);
        // Starts from a copy of the current state so the command order and former list carry over;
        // the fields below then replace the rest.
        next = m_state;
    }
    next.identity = identity;
    next.identityKind = SyncVaultState::IdentityKind::software;
    next.deviceID = deviceID;
    next.keys.clear();
    next.keys.emplace(1, key);
    next.pinned = genesis;
    {
        std::lock_guard lock(m_lock);
        // Committed in memory before the request, so a lost answer still leaves the keys that
        // confirmBootstrap and a retry need.
        m_state = next;
    }
    // Errors from forget are swallowed so the error that caused the abandon is the one rethrown.
    auto abandon = [this] {
        try {
            forget();
        } catch (...) {
        }
    };
    std::string accountID;
    try {
        // Written to the vault before the request, so the keys survive even if the process stops
        // during the call.
        persist(next);
        const std::string roster = genesis.seal(key, m_accountID);
        accountID = m_api->bootstrap(deviceID, identity->agreementPublicKey().x963(), identity->signingPublicKey().x963(),
            m_platform, wrapped, roster, stop);
    } catch (const SyncAPIError& error) {
        // The service may have taken the set-up although its answer was lost:
        // the keys are kept until its state is read back.
        if (error.kind() != SyncAPIError::Kind::network && error.kind() != SyncAPIError::Kind::invalidResponse) {
            abandon();
            throw;
        }
        {
            std::lock_guard lock(m_lock);
            // Marked pending before asking, so a cancellation or unknown outcome makes the next
            // setUpAsFirstDevice confirm first.
            m_bootstrapPending = true;
        }
        switch (confirmBootstrap(deviceID, stop)) {
        case BootstrapOutcome::confirmed:
            return;
        case BootstrapOutcome::refused:
            abandon();
            // Still inside the SyncAPIError handler, so throw; rethrows that original error.
            throw;
        case BootstrapOutcome::unknown:
            throw;
        }
    } catch (const CancellationError&) {
        std::lock_guard lock(m_lock);
        // A cancelled set-up may already have reached the service, so it is treated like a lost
        // answer.
        m_bootstrapPending = true;
        throw;
    } catch (...) {
        abandon();
        throw;
    }
    // A success that names a different account drops all the new state.
    if (accountID != m_accountID) {
        abandon();
        throw SyncAccountError::integrity("conta diferente");
    }
}

// Whether the service knows this device as the account's. Only its plain
// refusal (a 4xx, or another account) says the set-up never took.
SyncAccount::BootstrapOutcome SyncAccount::confirmBootstrap(const std::string& deviceID, std::stop_token stop)
{
    try {
        // Example: a 404 gives refused, while a 500, a network failure or an invalid response
        // gives unknown. CancellationError is not caught and leaves the pending flag as it was.
        const auto state = m_api->state(deviceID, stop);
        if (state.accountID != m_accountID || state.deviceID != deviceID)
            return BootstrapOutcome::refused;
        std::lock_guard lock(m_lock);
        m_bootstrapPending = false;
        return BootstrapOutcome::confirmed;
    } catch (const SyncAPIError& error) {
        if (error.kind() == SyncAPIError::Kind::server && error.status() >= 400 && error.status() < 500)
            return BootstrapOutcome::refused;
        return BootstrapOutcome::unknown;
    }
}

// MARK: Refresh

SignedRoster SyncAccount::openRoster(const RosterRow& row, const std::map<std::uint32_t, AccountKey>& keys) const
{
    // Tries every held key from the highest version down, and the first that opens the record
    // wins. Crypto failures from the others are ignored. The signature is not checked here.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        try {
            return SignedRoster::open(row.ct, it->second, m_accountID, row.version);
        } catch (const SyncCryptoError&) {
        }
    }
    throw SyncAccountError::integrity("lista ilegível");
}

SyncStateReply SyncAccount::refresh(std::stop_token stop)
{
    // requirePaired also confirms that a current key is held before any request is made.
    const Paired paired = requirePaired();
    State start;
    {
        std::lock_guard lock(m_lock);
        start = m_state;
    }
    SyncStateReply reply = m_api->state(paired.deviceID, stop);
    const Roster& pinned = paired.pinned.roster();
    // When both versions match the pinned roster, nothing needs fetching.
    if (reply.rosterVersion == pinned.version && reply.keyVersion == pinned.keyVersion)
        return reply;

    std::vector<WrappedKeyRow> wrappedKeys;
    // Key pages start after the highest held version. A page whose last version does not pass the
    // cursor ends the loop, so a repeated page cannot loop forever.
    std::uint32_t keyAfter = start.keys.empty() ? 0 : start.keys.rbegin()->first;
    for (;;) {
        auto page = m_api->keys(paired.deviceID, keyAfter, stop);
        wrappedKeys.insert(wrappedKeys.end(), page.begin(), page.end());
        if (page.empty() || page.back().keyVersion <= keyAfter)
            break;
        keyAfter = page.back().keyVersion;
    }
    std::vector<RosterRow> rows;
    // Roster pages start after the pinned version and stop the same way.
    std::uint64_t rosterAfter = pinned.version;
    for (;;) {
        auto page = m_api->rosters(paired.deviceID, rosterAfter, stop);
        rows.insert(rows.end(), page.begin(), page.end());
        if (page.empty() || page.back().version <= rosterAfter)
            break;
        rosterAfter = page.back().version;
    }
    // A stable sort by version keeps service order among equal versions; the chain check below
    // rejects such duplicates anyway.
    std::stable_sort(rows.begin(), rows.end(), [](const RosterRow& a, const RosterRow& b) { return a.version < b.version; });

    auto keys = start.keys;
    auto former = start.former;
    SignedRoster current = paired.pinned;
    for (const RosterRow& row : rows) {
        // Each row must be exactly one past the current version: pinned 5 accepts 6, then 7. A
        // gap, a duplicate or a current version at the maximum fails the whole refresh before
        // anything is committed.
        if (current.roster().version == std::numeric_limits<std::uint64_t>::max() || row.version != current.roster().version + 1)
            throw SyncAccountError::integrity("versão da lista fora de ordem");
        std::optional<SignedRoster> opened;
        try {
            opened = openRoster(row, keys);
        } catch (const SyncAccountError&) {
            for (const WrappedKeyRow& wrapped : wrappedKeys) {
                if (keys.count(wrapped.keyVersion) || wrapped.keyVersion <= current.roster().keyVersion)
                    continue;
                const RosterDevice* sender = current.roster().device(wrapped.senderDeviceID);
                if (!sender)
                    continue;
                const auto senderKey = sender->signingPublicKey();
                if (!senderKey)
                    continue;
                try {
                    keys.insert_or_assign(wrapped.keyVersion,
                        KeyWrap::unwrap(wrapped.wrapped, *paired.identity, *senderKey, m_accountID, wrapped.keyVersion, ""));
                } catch (const SyncCryptoError&) {
                    continue;
                }
                try {
                    opened = openRoster(row, keys);
                    break;
                } catch (const SyncAccountError&) {
                }
            }
        }
        if (!opened)
            throw SyncAccountError::integrity("lista ilegível");
        try {
            // Signatures are checked here, since openRoster does not check them; the record must
            // extend `current`.
            opened->verifyAfter(current);
        } catch (const SyncCryptoError&) {
            throw SyncAccountError::integrity("lista não encadeia");
        }
        // Removals are recorded at every step, so a device added and removed within one refresh is
        // still noted.
        former = noting(former, current.roster(), opened->roster());
        current = std::move(*opened);
    }
    // A roster without this device means it was removed, so local state is wiped and notPaired
    // thrown.
    if (!current.roster().device(paired.deviceID)) {
        forget();
        throw SyncAccountError::notPaired();
    }
    auto currentKey = keys.find(current.roster().keyVersion);
    // The key named by the final roster must be held, and its id must match the one the roster
    // names.
    if (currentKey == keys.end() || currentKey->second.keyID() != current.roster().keyID)
        throw SyncAccountError::integrity("chave atual não confere");
    // Keys above the final roster's key version are dropped. Example: with the current key at 3, a
    // key 4 unwrapped along the way is discarded.
    for (auto it = keys.begin(); it != keys.end();)
        it = it->first > current.roster().keyVersion ? keys.erase(it) : std::next(it);

    std::lock_guard lock(m_lock);
    // Another operation committed a newer roster meanwhile: never move back.
    if (!m_state.pinned || m_state.pinned->roster().version > current.roster().version)
        return reply;
    // Keys are merged rather than replaced, so keys added by a concurrent operation survive. The
    // same upper bound is then applied to the merged set.
    for (auto& [version, key] : keys)
        m_state.keys.insert_or_assign(version, key);
    for (auto it = m_state.keys.begin(); it != m_state.keys.end();)
        it = it->first > current.roster().keyVersion ? m_state.keys.erase(it) : std::next(it);
    m_state.pinned = current;
    m_state.former = former;
    persist(m_state);
    return reply;
}

// Every device in `old` but not in `next` becomes a former device tagged with next's key version.
// Earlier entries stay unless their id is back in `next` or was just removed again. Only the
// newest 64 are kept: 70 entries lose the first 6.
std::vector<FormerDevice> SyncAccount::noting(const std::vector<FormerDevice>& former, const Roster& old, const Roster& next)
{
    std::set<std::string> ids;
    for (const auto& device : next.devices)
        ids.insert(device.id);
    std::vector<FormerDevice> removed;
    std::set<std::string> removedIDs;
    for (const auto& device : old.devices)
        if (!ids.count(device.id)) {
            removed.emplace_back(device, next.keyVersion);
            removedIDs.insert(device.id);
        }
    std::vector<FormerDevice> result;
    for (const auto& entry : former)
        if (!ids.count(entry.id) && !removedIDs.count(entry.id))
            result.push_back(entry);
    result.insert(result.end(), removed.begin(), removed.end());
    if (result.size() > Roster::maxDevices)
        result.erase(result.begin(), result.end() - Roster::maxDevices);
    return result;
}

// MARK: Pairing on the approving device

PairingInvite SyncAccount::startPairing(std::stop_token stop)
{
    // The first requirePaired fails before any request. refresh may move the pinned roster, so the
    // snapshot is taken again afterwards.
    requirePaired();
    refresh(stop);
    const Paired paired = requirePaired();
    const CreatedPairing created = m_api->createPairing(paired.deviceID, stop);
    if (created.accountID != m_accountID)
        throw SyncAccountError::integrity("conta diferente");
    // The offer carries the service's expiry as unix seconds and is signed by this device's
    // identity.
    return PairingInvite { PairingOffer::make(created.pairingID, m_accountID, *paired.identity, created.expiresAt.unixSeconds()) };
}

PairingCandidate SyncAccount::waitForAnswer(const PairingInvite& invite, std::stop_token stop)
{
    const Paired paired = requirePaired();
    // Polls until the poll timeout on the steady clock, sleeping one poll interval after each open
    // status.
    const auto deadline = deadlineAfter(m_pollTimeout);
    while (SteadyClock::now() < deadline) {
        const PairingStatusReply reply = m_api->pairingStatus(paired.deviceID, invite.offer.pairingID(), stop);
        switch (reply.status) {
        case PairingStatusReply::Status::open:
            pollSleep(stop);
            continue;
        case PairingStatusReply::Status::expired:
            throw SyncAccountError::expired();
        case PairingStatusReply::Status::completed:
        // Either status before this device took an answer ends the wait as a rejection.
        case PairingStatusReply::Status::rejected:
            throw SyncAccountError::rejected();
        case PairingStatusReply::Status::answered:
            break;
        }
        std::optional<PairingResponder> responder;
        // The answer is verified only when the service's responder id agrees with the id inside
        // it. If they differ or verification fails, the pairing is rejected on the service,
        // ignoring any failure of that call, and an integrity error is thrown.
        if (reply.answer && reply.responderDeviceID && *reply.responderDeviceID == reply.answer->deviceID)
            responder = invite.offer.verify(*reply.answer);
        if (!responder) {
            try {
                m_api->rejectPairing(paired.deviceID, invite.offer.pairingID(), stop);
            } catch (...) {
            }
            throw SyncAccountError::integrity("resposta do pareamento adulterada");
        }
        // The short code is derived from the offer and the verified responder, for the user to
        // compare with the joining device.
        return PairingCandidate { *responder, invite.offer.shortCode(*responder) };
    }
    throw SyncAccountError::timedOut();
}

void SyncAccount::approve(const PairingCandidate& candidate, const PairingInvite& invite, std::stop_token stop)
{
    // Refreshes first so the next roster extends the newest version held.
    refresh(stop);
    const Paired paired = requirePaired();
    const Roster& old = paired.pinned.roster();
    // No device can read a roster of more than 64: refuse before anything is sent.
    if (old.devices.size() >= Roster::maxDevices && !old.device(candidate.responder.deviceID))
        throw SyncAccountError::integrity("limite de 64 aparelhos atingido");
    // A device already listed may be re-added at the limit, because nextAdding replaces the entry
    // with the same id.
    const RosterDevice device { candidate.responder.deviceID, candidate.responder.name, candidate.responder.platform,
        candidate.responder.agreementKey, candidate.responder.signingKey,
        RosterDevice::wholeSeconds(m_clock().unixSeconds()) };
    const SignedRoster next = paired.pinned.nextAdding(device, paired.currentKey, *paired.identity, paired.deviceID);
    const P256PublicKey recipient = publicKeyFromWireForm(candidate.responder.agreementKey);
    // The wrap is bound to the offer and this responder; the joining device unwraps with the
    // binding it derives from its own ticket.
    const std::string binding = invite.offer.wrapBinding(candidate.responder);
    const std::string wrapped = KeyWrap::wrap(paired.currentKey, recipient, *paired.identity, m_accountID, binding);
    const std::string sealed = next.seal(paired.currentKey, m_accountID);
    // old.version is sent as the version being replaced. The roster is pinned only after the
    // service accepts, so a throw here leaves local state unchanged.
    m_api->completePairing(paired.deviceID, invite.offer.pairingID(), paired.currentKey.version(), wrapped, sealed,
        old.version, stop);
    std::lock_guard lock(m_lock);
    m_state.pinned = next;
    persist(m_state);
}

void SyncAccount::reject(const PairingInvite& invite, std::stop_token stop)
{
    const Paired paired = requirePaired();
    m_api->rejectPairing(paired.deviceID, invite.offer.pairingID(), stop);
}

// MARK: Joining

JoinTicket SyncAccount::join(const std::string& code, const std::string& name, std::stop_token stop)
{
    // Any failure to parse the code is reported as badCode, whatever its cause.
    if (isPaired())
        throw SyncAccountError::alreadyPaired();
    std::optional<PairingOffer> offer;
    try {
        offer = PairingOffer::fromCode(code);
    } catch (...) {
        throw SyncAccountError::badCode("ilegível");
    }
    if (offer->accountID() != m_accountID)
        throw SyncAccountError::badCode("é de outra conta");
    // Expiry is checked against the injected clock, not the steady clock.
    if (offer->isExpired(m_clock().unixSeconds()))
        throw SyncAccountError::expired();
    // The fresh identity and device id live only in the returned ticket until waitUntilApproved
    // commits them; nothing is persisted here.
    auto identity = m_makeIdentity();
    std::string deviceID = UUID::random().lowerText();
    const PairingAnswer answer = offer->answer(*identity, deviceID, name, m_platform);
    // The answer passes through the same offer.verify that waitForAnswer runs. This yields the
    // responder record used for the short code and the wrap binding.
    auto me = offer->verify(answer);
    if (!me)
        throw SyncAccountError::integrity("resposta inválida");
    m_api->answerPairing(offer->pairingID(), answer, stop);
    std::string shortCode = offer->shortCode(*me);
    return JoinTicket { std::move(*offer), std::move(identity), SyncVaultState::IdentityKind::software, std::move(deviceID),
        std::move(*me), std::move(shortCode) };
}

void SyncAccount::waitUntilApproved(const JoinTicket& ticket, std::stop_token stop)
{
    // Polls like waitForAnswer, until a final status or the poll timeout.
    const auto deadline = deadlineAfter(m_pollTimeout);
    std::optional<PairingResultReply> completed;
    while (SteadyClock::now() < deadline) {
        PairingResultReply reply = m_api->pairingResult(ticket.deviceID, ticket.offer.pairingID(), stop);
        if (reply.status == PairingResultReply::Status::waiting) {
            pollSleep(stop);
            continue;
        }
        if (reply.status == PairingResultReply::Status::rejected)
            throw SyncAccountError::rejected();
        if (reply.status == PairingResultReply::Status::expired)
            throw SyncAccountError::expired();
        completed = std::move(reply);
        break;
    }
    if (!completed)
        throw SyncAccountError::timedOut();

    const auto notTheApprover = [] { return SyncAccountError::integrity("o aparelho que aprovou não é o do QR"); };
    // Every field of a completed result is required, and the initiator's keys must match the ones
    // in the scanned offer.
    if (!completed->accountID || *completed->accountID != m_accountID || !completed->initiatorDeviceID
        || !completed->initiatorAgreementKey || !completed->initiatorSigningKey || !completed->keyVersion
        || !completed->wrappedKey)
        throw notTheApprover();
    const auto agreement = P256PublicKey::parse(*completed->initiatorAgreementKey);
    const auto signing = P256PublicKey::parse(*completed->initiatorSigningKey);
    if (!agreement || !signing || !ticket.offer.matchesInitiator(*agreement, *signing))
        throw notTheApprover();

    std::optional<AccountKey> key;
    try {
        // Unwraps with this device's identity, the initiator's signing key and the binding both
        // sides derive from the offer and this device's answer. Any failure becomes one integrity
        // error.
        key = KeyWrap::unwrap(*completed->wrappedKey, *ticket.identity, *signing, m_accountID, *completed->keyVersion,
            ticket.offer.wrapBinding(ticket.me));
    } catch (...) {
        throw SyncAccountError::integrity("chave não confere");
    }

    std::optional<SignedRoster> introduction;
    // Scans roster pages from version 0 for the first record that opens with the unwrapped key and
    // passes verifyIntroduction. A page that is empty or does not advance ends the search with an
    // error.
    std::uint64_t after = 0;
    while (!introduction) {
        const auto rows = m_api->rosters(ticket.deviceID, after, stop);
        if (rows.empty() || rows.back().version <= after)
            throw SyncAccountError::integrity("lista de aparelhos não confere");
        for (const RosterRow& row : rows) {
            try {
                SignedRoster roster = SignedRoster::open(row.ct, *key, m_accountID, row.version);
                roster.verifyIntroduction(*completed->initiatorDeviceID, *signing, ticket.deviceID, *ticket.identity, *key);
                introduction = std::move(roster);
                break;
            } catch (const SyncCryptoError&) {
            }
        }
        after = rows.back().version;
    }

    {
        // Identity, key and introduction roster are committed together under the lock, replacing
        // any keys held before.
        std::lock_guard lock(m_lock);
        m_state.identity = ticket.identity;
        m_state.identityKind = ticket.identityKind;
        m_state.deviceID = ticket.deviceID;
        m_state.keys.clear();
        m_state.keys.emplace(key->version(), *key);
        m_state.pinned = *introduction;
        persist(m_state);
    }
    // refresh then walks from the introduction roster to the newest version, unwrapping later keys
    // as needed. Its errors reach the caller after the pairing is already saved.
    refresh(stop);
}

// MARK: Revoking

void SyncAccount::revoke(const std::string& target, std::stop_token stop)
{
    refresh(stop);
    const Paired paired = requirePaired();
    const Roster& old = paired.pinned.roster();
    // This device cannot revoke itself, and the target must be in the refreshed roster.
    if (target == paired.deviceID || !old.device(target))
        throw SyncAccountError::integrity("aparelho fora da lista");
    // Rotation needs a next key version, and at the uint32 maximum there is none.
    if (paired.currentKey.version() == std::numeric_limits<std::uint32_t>::max())
        throw SyncAccountError::integrity("versão da chave esgotada");
    // The next roster is sealed under the new key. Each remaining device gets the new key wrapped
    // with an empty binding, the form refresh unwraps. One device with unparseable agreement bytes
    // stops the revocation before anything is sent.
    const AccountKey newKey = AccountKey::generate(paired.currentKey.version() + 1, m_accountID);
    const SignedRoster next = paired.pinned.nextRemoving(target, newKey, *paired.identity, paired.deviceID);
    std::vector<DeviceWrap> wraps;
    for (const RosterDevice& device : next.roster().devices) {
        const auto recipient = device.agreementPublicKey();
        if (!recipient)
            throw SyncAccountError::integrity("chave de aparelho inválida");
        wraps.push_back({ device.id, KeyWrap::wrap(newKey, *recipient, *paired.identity, m_accountID, "") });
    }
    const std::string sealed = next.seal(newKey, m_accountID);
    m_api->revoke(paired.deviceID, target, newKey.version(), wraps, sealed, old.version, stop);
    // The new key, former list and roster are committed only after the service accepts.
    std::lock_guard lock(m_lock);
    m_state.keys.insert_or_assign(newKey.version(), newKey);
    m_state.former = noting(m_state.former, old, next.roster());
    m_state.pinned = next;
    persist(m_state);
}

// MARK: Commands

std::vector<CommandOrder::Verdict> SyncAccount::acceptCommands(const std::vector<IncomingCommand>& commands, Date now)
{
    // The lock is held for the whole batch, so the verdicts and counters agree with one pinned
    // roster and key set.
    std::lock_guard lock(m_lock);
    // Works on a copy of the order so a failed write can be undone; refused commands never reach
    // order.accept.
    CommandOrder order = m_state.commandOrder;
    std::vector<CommandOrder::Verdict> verdicts;
    bool anyAccepted = false;
    for (const auto& command : commands) {
        // Only a device of the pinned roster, under a key this device holds:
        // a revoked device's commands are refused whatever they carry.
        const bool member = m_state.pinned && m_state.pinned->roster().device(command.sender)
            && m_state.keys.count(command.keyVersion);
        const auto verdict = member ? order.accept(command.sender, command.counter, command.madeAt, now)
                                    : CommandOrder::Verdict::refused;
        anyAccepted = anyAccepted || verdict == CommandOrder::Verdict::accepted;
        verdicts.push_back(verdict);
    }
    // Only accepted commands change counters, so nothing is written otherwise. A failed write
    // restores the previous order and rethrows.
    if (anyAccepted) {
        CommandOrder previous = std::move(m_state.commandOrder);
        m_state.commandOrder = std::move(order);
        try {
            persist(m_state);
        } catch (...) {
            m_state.commandOrder = std::move(previous);
            throw;
        }
    }
    return verdicts;
}

bool SyncAccount::refreshForCommands(Date now, std::stop_token stop)
{
    {
        std::lock_guard lock(m_lock);
        // At most one refresh per 15 seconds of `now`. A `now` earlier than the last attempt is
        // not throttled. The time is recorded before refreshing, so a failed attempt also counts.
        if (m_lastCommandRefresh && now >= *m_lastCommandRefresh && now.secondsSince(*m_lastCommandRefresh) < 15)
            return false;
        m_lastCommandRefresh = now;
    }
    try {
        refresh(stop);
        return true;
    } catch (const SyncAccountError& error) {
        // Only notPaired and cancellation reach the caller; every other failure returns false.
        if (error.kind() == SyncAccountError::Kind::notPaired)
            throw;
        return false;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return false;
    }
}

// Keeps the first time a key was seen and returns it on every later call, since emplace leaves an
// existing entry as it is.
Date SyncAccount::unverifiedCommandSeen(const std::string& key, Date now)
{
    std::lock_guard lock(m_lock);
    return m_unverifiedCommands.emplace(key, now).first->second;
}

void SyncAccount::keepUnverifiedCommands(const std::set<std::string>& keys)
{
    std::lock_guard lock(m_lock);
    // Forgets every entry whose key is not in `keys`.
    std::erase_if(m_unverifiedCommands, [&](const auto& entry) { return !keys.count(entry.first); });
}

} // namespace zephra
