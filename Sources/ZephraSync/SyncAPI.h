/*
 * Row and reply types exchanged with the sync service, plus the abstract SyncAPI whose pure
 * virtual routes a transport implements. SyncAccount drives the routes in a set pattern. It calls
 * state first, then paged keys and rosters reads whose `after` cursor is the highest version it
 * already holds. Roster-changing writes (completePairing, revoke) carry the roster version they
 * were built on. Key and roster payloads travel as opaque strings, sealed or wrapped elsewhere,
 * next to their version numbers. Every struct compares member by member through a defaulted
 * operator==.
 */
#pragma once

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/PairingOffer.h"
#include "ZephraSync/SyncAPIError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// One wrapped account key per version. SyncAccount unwraps it with the signing key of the device
// named by `senderDeviceID`, which it looks up in the roster it already holds; a sender missing
// from that roster makes the row unusable.
struct WrappedKeyRow {
    std::uint32_t keyVersion = 0;
    std::string wrapped;
    std::string senderDeviceID;
    bool operator==(const WrappedKeyRow&) const = default;
};

// A sealed roster record and its version. The version is passed to SignedRoster::open together
// with `ct`, and SyncAccount requires these rows to follow one another version by version.
struct RosterRow {
    std::uint64_t version = 0;
    std::string ct;
    bool operator==(const RosterRow&) const = default;
};

// The service's view of the calling device. SyncAccount compares `rosterVersion` and `keyVersion`
// with its pinned roster to decide whether anything must be fetched, and compares `accountID` and
// `deviceID` to tell whether a set-up took.
struct SyncStateReply {
    std::string accountID;
    std::string deviceID;
    std::uint32_t keyVersion = 0;
    std::uint64_t rosterVersion = 0;
    std::map<std::string, Date> lastSeen;
    bool operator==(const SyncStateReply&) const = default;
};

// What the approving device polls for. Only `answered` leads on to a result; SyncAccount verifies
// the answer only when `responderDeviceID` equals the device id inside `answer`.
struct PairingStatusReply {
    enum class Status { open, answered, completed, rejected, expired };
    Status status = Status::open;
    std::optional<std::string> responderDeviceID;
    std::optional<PairingAnswer> answer;
    bool operator==(const PairingStatusReply&) const = default;
};

// What the joining device polls for. Once the status is `completed`, SyncAccount requires every
// optional field and treats any absent one as a failed check.
struct PairingResultReply {
    enum class Status { waiting, completed, rejected, expired };
    Status status = Status::waiting;
    std::optional<std::string> accountID;
    std::optional<std::string> initiatorDeviceID;
    std::optional<std::string> initiatorAgreementKey;
    std::optional<std::string> initiatorSigningKey;
    std::optional<std::uint32_t> keyVersion;
    std::optional<std::string> wrappedKey;
    bool operator==(const PairingResultReply&) const = default;
};

// `expiresAt` goes into the pairing offer built for the invite.
struct CreatedPairing {
    std::string pairingID;
    std::string accountID;
    Date expiresAt;
    bool operator==(const CreatedPairing&) const = default;
};

// The new account key wrapped for one device; revoke sends one of these per device left in the
// next roster.
struct DeviceWrap {
    std::string deviceID;
    std::string wrapped;
    bool operator==(const DeviceWrap&) const = default;
};

struct SyncSessionRow {
    std::string id;
    std::string deviceID;
    std::string meta;
    std::uint64_t metaSeq = 0;
    std::uint32_t keyVersion = 0;
    bool operator==(const SyncSessionRow&) const = default;
};

struct SyncEventRow {
    std::uint64_t seq = 0;
    std::uint32_t keyVersion = 0;
    std::string ct;
    bool operator==(const SyncEventRow&) const = default;
};

struct SyncCommandRow {
    std::string sessionID;
    std::string fromDeviceID;
    std::uint64_t cmdNo = 0;
    std::uint32_t keyVersion = 0;
    std::string ct;
    bool operator==(const SyncCommandRow&) const = default;
};

// The key of a command row, handed back once the command was dealt with.
struct ConsumedCommand {
    std::string sessionID;
    std::string fromDeviceID;
    std::uint64_t cmdNo = 0;
    bool operator==(const ConsumedCommand&) const = default;
};

// The sync service's twenty-one operations. Each blocks until the service
// answers; a fired stop token ends it with CancellationError. Failures are
// SyncAPIError.
class SyncAPI {
public:
    virtual ~SyncAPI() = default;

    // Registers this device as the first of a new account, with its public keys, its wrapped first
    // key and the sealed genesis roster. It returns an account id, which SyncAccount requires to
    // equal its own.
    virtual std::string bootstrap(const std::string& deviceID, const std::string& agreementKey,
        const std::string& signingKey, RosterDevice::Platform platform, const std::string& wrappedKey,
        const std::string& roster, std::stop_token stop) = 0;
    virtual SyncStateReply state(const std::string& device, std::stop_token stop) = 0;
    // `after` is a key version cursor. SyncAccount passes the highest version it holds, then
    // repeats with the last row's version until a page is empty or does not advance.
    virtual std::vector<WrappedKeyRow> keys(const std::string& device, std::uint32_t after, std::stop_token stop) = 0;
    // Same paging as keys, with `after` as a roster version; SyncAccount starts from its pinned
    // version, or from 0 when joining.
    virtual std::vector<RosterRow> rosters(const std::string& device, std::uint64_t after, std::stop_token stop) = 0;
    virtual CreatedPairing createPairing(const std::string& device, std::stop_token stop) = 0;
    virtual std::string answerPairing(const std::string& pairingID, const PairingAnswer& answer, std::stop_token stop) = 0;
    virtual PairingStatusReply pairingStatus(const std::string& device, const std::string& pairingID, std::stop_token stop) = 0;
    // SyncAccount passes the version of the roster it extended as `expectedRosterVersion`, and the
    // key version the wrapped key belongs to.
    virtual void completePairing(const std::string& device, const std::string& pairingID, std::uint32_t keyVersion,
        const std::string& wrappedKey, const std::string& roster, std::uint64_t expectedRosterVersion,
        std::stop_token stop) = 0;
    virtual void rejectPairing(const std::string& device, const std::string& pairingID, std::stop_token stop) = 0;
    virtual PairingResultReply pairingResult(const std::string& device, const std::string& pairingID, std::stop_token stop) = 0;
    // `wrappedKeys` holds the new key wrapped for each device of the next roster.
    // `expectedRosterVersion` is the version that roster replaces.
    virtual void revoke(const std::string& device, const std::string& target, std::uint32_t newKeyVersion,
        const std::vector<DeviceWrap>& wrappedKeys, const std::string& roster, std::uint64_t expectedRosterVersion,
        std::stop_token stop) = 0;

    virtual void putSession(const std::string& device, const std::string& id, const std::string& meta,
        std::uint64_t metaSeq, std::uint32_t keyVersion, std::stop_token stop) = 0;
    virtual std::vector<SyncSessionRow> sessions(const std::string& device, std::stop_token stop) = 0;
    virtual void addEvents(const std::string& device, const std::string& sessionID,
        const std::vector<SyncEventRow>& events, std::stop_token stop) = 0;
    virtual std::vector<SyncEventRow> events(const std::string& device, const std::string& sessionID,
        std::uint64_t after, std::int64_t wait, std::stop_token stop) = 0;
    virtual std::optional<SyncSessionRow> session(const std::string& device, const std::string& id, std::stop_token stop) = 0;
    virtual void addCommand(const std::string& device, const std::string& sessionID, std::uint64_t cmdNo,
        std::uint32_t keyVersion, const std::string& ct, std::stop_token stop) = 0;
    virtual std::vector<SyncCommandRow> pendingCommands(const std::string& device, std::int64_t wait, std::stop_token stop) = 0;
    // Items carry only the row key (session, sender, command number), not the payload.
    virtual void consumeCommands(const std::string& device, const std::vector<ConsumedCommand>& items, std::stop_token stop) = 0;
    virtual void registerPushToken(const std::string& device, const std::string& token, const std::string& environment,
        std::stop_token stop) = 0;
    virtual void notify(const std::string& device, const std::string& sessionID, const std::string& payload,
        std::stop_token stop) = 0;
};

} // namespace zephra
