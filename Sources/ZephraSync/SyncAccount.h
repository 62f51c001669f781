#pragma once

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/AccountKey.h"
#include "ZephraSync/CommandOrder.h"
#include "ZephraSync/DeviceIdentity.h"
#include "ZephraSync/PairingOffer.h"
#include "ZephraSync/SignedRoster.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncAccountError.h"
#include "ZephraSync/SyncVault.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// What a pairing code gives the approving device; the secret lives only here
// and in the code. Never log it.
struct PairingInvite {
    PairingOffer offer;
    std::string code() const { return offer.code(); }
    std::uint64_t expiresAt() const { return offer.expiresAt(); }
};

struct PairingCandidate {
    PairingResponder responder;
    std::string shortCode;
    bool operator==(const PairingCandidate&) const = default;
};

struct JoinTicket {
    PairingOffer offer;
    std::shared_ptr<const DeviceIdentity> identity;
    SyncVaultState::IdentityKind identityKind = SyncVaultState::IdentityKind::software;
    std::string deviceID;
    PairingResponder me;
    std::string shortCode;
};

struct NotificationKeyring {
    std::string accountID;
    std::map<std::uint32_t, std::string> keys;
    bool operator==(const NotificationKeyring&) const = default;
};

// A phone command once opened: who sent it, its counter, when it was made and
// the key version it was sealed under.
struct IncomingCommand {
    std::string sender;
    std::uint64_t counter = 0;
    Date madeAt;
    std::uint32_t keyVersion = 0;
};

// The one owner of this device's membership in a sync account: identity,
// device id, account keys by version, the pinned roster, former devices and
// command counters, all kept in the vault. Operations may be called from any
// thread; each works on a copy of the state, calls the service without
// holding the lock, and commits only after the service accepted.
class SyncAccount {
public:
    using IdentityMaker = std::function<std::shared_ptr<const DeviceIdentity>()>;

    struct Author {
        RosterDevice device;
        std::optional<std::uint32_t> keyLimit;
    };

    SyncAccount(std::shared_ptr<SyncAPI> api, std::shared_ptr<SyncVault> vault, std::string accountID,
        RosterDevice::Platform platform, IdentityMaker makeIdentity = preferredIdentity, double pollInterval = 1,
        double pollTimeout = 300, Clock clock = defaultClock());

    // No hardware key store here: always a software identity, whose keys live
    // in the vault (the keyring).
    static std::shared_ptr<const DeviceIdentity> preferredIdentity();

    std::shared_ptr<const DeviceIdentity> identity() const;
    std::optional<std::string> deviceID() const;
    bool isPaired() const;
    std::optional<Roster> roster() const;
    std::optional<AccountKey> currentKey() const;
    std::optional<AccountKey> key(std::uint32_t version) const;
    std::vector<AccountKey> keys(std::uint32_t preferring) const;
    std::optional<std::uint32_t> oldestKeyVersion() const;
    NotificationKeyring notificationKeyring() const;
    std::optional<P256PublicKey> signingKey(const std::string& deviceID) const;
    std::vector<FormerDevice> formerDevices() const;
    std::optional<Author> author(const std::string& deviceID) const;

    // All or nothing: either the whole stored state is taken, or the vault's
    // error is thrown and nothing changes. False when nothing is stored.
    bool load();
    void forget();
    void setUpAsFirstDevice(const std::string& name, std::stop_token stop = {});

    SyncStateReply refresh(std::stop_token stop = {});

    PairingInvite startPairing(std::stop_token stop = {});
    PairingCandidate waitForAnswer(const PairingInvite& invite, std::stop_token stop = {});
    void approve(const PairingCandidate& candidate, const PairingInvite& invite, std::stop_token stop = {});
    void reject(const PairingInvite& invite, std::stop_token stop = {});

    JoinTicket join(const std::string& code, const std::string& name, std::stop_token stop = {});
    void waitUntilApproved(const JoinTicket& ticket, std::stop_token stop = {});

    void revoke(const std::string& deviceID, std::stop_token stop = {});

    std::vector<CommandOrder::Verdict> acceptCommands(const std::vector<IncomingCommand>& commands, Date now);
    bool refreshForCommands(Date now, std::stop_token stop = {});
    Date unverifiedCommandSeen(const std::string& key, Date now);
    void keepUnverifiedCommands(const std::set<std::string>& keys);

    static std::vector<FormerDevice> noting(const std::vector<FormerDevice>& former, const Roster& old, const Roster& next);

private:
    struct State {
        std::shared_ptr<const DeviceIdentity> identity;
        SyncVaultState::IdentityKind identityKind = SyncVaultState::IdentityKind::software;
        std::optional<std::string> deviceID;
        std::map<std::uint32_t, AccountKey> keys;
        std::optional<SignedRoster> pinned;
        std::vector<FormerDevice> former;
        CommandOrder commandOrder;
    };
    struct Paired {
        std::shared_ptr<const DeviceIdentity> identity;
        std::string deviceID;
        SignedRoster pinned;
        AccountKey currentKey;
    };

    Paired requirePaired() const;
    static bool isPaired(const State& state);
    void persist(const State& state);
    void pollSleep(std::stop_token stop) const;
    SignedRoster openRoster(const RosterRow& row, const std::map<std::uint32_t, AccountKey>& keys) const;
    enum class BootstrapOutcome { confirmed, refused, unknown };
    BootstrapOutcome confirmBootstrap(const std::string& deviceID, std::stop_token stop);

    std::shared_ptr<SyncAPI> m_api;
    std::shared_ptr<SyncVault> m_vault;
    const std::string m_accountID;
    const RosterDevice::Platform m_platform;
    IdentityMaker m_makeIdentity;
    const double m_pollInterval;
    const double m_pollTimeout;
    Clock m_clock;

    mutable std::mutex m_lock;
    State m_state;
    bool m_bootstrapPending = false;
    std::map<std::string, Date> m_unverifiedCommands;
    std::optional<Date> m_lastCommandRefresh;
};

} // namespace zephra
