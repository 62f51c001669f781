/*
 * Encodes, signs, chains and verifies the account's device roster. Roster::canonical gives the
 * exact bytes that are signed and hashed, and decode parses them back with a size limit on every
 * field. SignedRoster pairs a roster with its signature, derives each next version from the
 * previous one's hash, and checks a new version against its predecessor. A roster is kept either
 * in a framed stored form or sealed as a roster record under the account key, with its version as
 * the record sequence and an empty session id.
 */
#include "ZephraSync/SignedRoster.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncCryptoError.h"
#include "ZephraSync/SyncPadding.h"

#include <cmath>
#include <limits>
#include <set>

namespace zephra {

namespace {

constexpr std::uint64_t maxAddedAt = 8589934587ull;

SyncCryptoError bad(const char* detail = "roster")
{
    return SyncCryptoError::malformed(detail);
}

// Every verification failure becomes the same authentication error, so callers cannot tell which
// check failed.
void require(bool condition)
{
    if (!condition)
        throw SyncCryptoError::authenticationFailed();
}

// The length is checked before the bytes are read; shorter fields, including empty ones, pass.
std::string readLimitedBytes(CanonicalReader& reader, std::uint32_t limit)
{
    const std::uint32_t length = reader.uint32();
    if (length > limit)
        throw bad("field too long");
    return reader.bytes(length);
}

RecordContext rosterContext(std::string_view accountID, std::uint64_t version, const AccountKey& key)
{
    return RecordContext(RecordKind::roster, std::string(accountID), "", RecordDirection::shared, version, key);
}

} // namespace

std::string_view RosterDevice::toText(Platform platform)
{
    // Any platform other than mac is written as "ios".
    return platform == Platform::mac ? "mac" : "ios";
}

std::optional<RosterDevice::Platform> RosterDevice::platformFromText(std::string_view text)
{
    if (text == "mac")
        return Platform::mac;
    if (text == "ios")
        return Platform::ios;
    return std::nullopt;
}

// Negative and NaN inputs give 0, since the negated comparison is true for NaN; fractions are
// floored and huge values saturate, e.g. 1.9 gives 1 and -3 gives 0.
std::uint64_t RosterDevice::wholeSeconds(double secondsSince1970)
{
    if (!(secondsSince1970 >= 0))
        return 0;
    const double whole = std::floor(secondsSince1970);
    if (whole >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

// Linear search returning a pointer into devices, valid only while that vector is unchanged.
const RosterDevice* Roster::device(std::string_view id) const
{
    for (const auto& entry : devices)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

void Roster::requireKey(const AccountKey& key) const
{
    // Compares version and key id only, not the account.
    require(key.version() == keyVersion && key.keyID() == keyID);
}

std::string Roster::canonical() const
{
    Canonical buffer;
    // This field order is what gets signed and hashed; changing it breaks every stored signature
    // and prevHash link.
    buffer.append("zrs-roster/v1").appendU64(version).append(prevHash).appendU32(keyVersion).append(keyID).append(signerID);
    buffer.appendU32(static_cast<std::uint32_t>(devices.size()));
    for (const auto& entry : devices)
        buffer.append(entry.id)
            .append(entry.name)
            .append(RosterDevice::toText(entry.platform))
            .append(entry.agreementKey)
            .append(entry.signingKey)
            .appendU64(entry.addedAt);
    return buffer.take();
}

Roster Roster::decode(std::string_view data)
{
    CanonicalReader reader(data);
    // Each field and the device count are bounded while reading, so an oversized length is refused
    // before its bytes are read.
    if (reader.string(32) != "zrs-roster/v1")
        throw bad();
    Roster roster;
    roster.version = reader.uint64();
    roster.prevHash = readLimitedBytes(reader, 32);
    roster.keyVersion = reader.uint32();
    roster.keyID = readLimitedBytes(reader, 16);
    roster.signerID = reader.string(64);
    const std::uint32_t count = reader.uint32();
    // Zero devices and more than maxDevices are refused; nextAdding applies the same upper bound
    // when writing.
    if (count == 0 || count > maxDevices)
        throw bad();
    for (std::uint32_t i = 0; i < count; ++i) {
        RosterDevice entry;
        entry.id = reader.string(64);
        entry.name = reader.string(128);
        const auto platform = RosterDevice::platformFromText(reader.string(8));
        if (!platform)
            throw bad();
        entry.platform = *platform;
        entry.agreementKey = readLimitedBytes(reader, 65);
        entry.signingKey = readLimitedBytes(reader, 65);
        entry.addedAt = reader.uint64();
        if (entry.addedAt > maxAddedAt)
            throw bad();
        roster.devices.push_back(std::move(entry));
    }
    // keyID may be read shorter than 16 bytes but must end up exactly 16, and no bytes may follow
    // the last device.
    if (!reader.atEnd() || roster.keyID.size() != 16)
        throw bad();
    // Duplicate device ids are refused; the views point into roster.devices, which no longer
    // changes here.
    std::set<std::string_view> ids;
    for (const auto& entry : roster.devices)
        if (!ids.insert(entry.id).second)
            throw bad();
    return roster;
}

// Version 1 has an empty prevHash and a single device that signs itself, which is what
// verifyGenesis requires.
SignedRoster SignedRoster::genesis(const RosterDevice& device, const AccountKey& key, const DeviceIdentity& signer)
{
    Roster roster;
    roster.version = 1;
    roster.keyVersion = key.version();
    roster.keyID = key.keyID();
    roster.devices = { device };
    roster.signerID = device.id;
    std::string signature = signer.signature(roster.canonical());
    return SignedRoster(std::move(roster), std::move(signature));
}

SignedRoster SignedRoster::successor(std::vector<RosterDevice> devices, const AccountKey& key,
    const DeviceIdentity& signer, std::string_view signerID) const
{
    // The largest version is refused before incrementing, so the number cannot wrap to 0.
    if (m_roster.version == std::numeric_limits<std::uint64_t>::max())
        throw bad();
    Roster roster;
    roster.version = m_roster.version + 1;
    // Linking through hash() covers both the previous roster and its signature.
    roster.prevHash = hash();
    roster.keyVersion = key.version();
    roster.keyID = key.keyID();
    roster.devices = std::move(devices);
    roster.signerID = std::string(signerID);
    std::string signature = signer.signature(roster.canonical());
    return SignedRoster(std::move(roster), std::move(signature));
}

SignedRoster SignedRoster::nextAdding(const RosterDevice& device, const AccountKey& key, const DeviceIdentity& signer,
    std::string_view signerID) const
{
    // An entry with the same id is dropped and the new one appended, so re-adding a device
    // replaces it and moves it to the end.
    std::vector<RosterDevice> devices;
    for (const auto& entry : m_roster.devices)
        if (entry.id != device.id)
            devices.push_back(entry);
    devices.push_back(device);
    // No reader accepts more, so such a roster would lock every device out.
    if (devices.size() > Roster::maxDevices)
        throw bad();
    return successor(std::move(devices), key, signer, signerID);
}

SignedRoster SignedRoster::nextRemoving(std::string_view deviceID, const AccountKey& key, const DeviceIdentity& signer,
    std::string_view signerID) const
{
    // Removing an absent id still yields a new version with the same devices; when a device really
    // is removed, verifyAfter accepts the result only if key is the next version with a new key
    // id.
    std::vector<RosterDevice> devices;
    for (const auto& entry : m_roster.devices)
        if (entry.id != deviceID)
            devices.push_back(entry);
    return successor(std::move(devices), key, signer, signerID);
}

void SignedRoster::verifyGenesis(const P256PublicKey& expectedSigner) const
{
    require(m_roster.version == 1);
    require(m_roster.prevHash.empty());
    require(m_roster.devices.size() == 1);
    require(m_roster.devices[0].id == m_roster.signerID);
    require(m_roster.devices[0].signingKey == expectedSigner.x963());
    require(expectedSigner.isValidSignature(m_signature, m_roster.canonical()));
}

void SignedRoster::verifyIntroduction(std::string_view initiatorID, const P256PublicKey& initiatorSigning,
    std::string_view me, const DeviceIdentity& identity, const AccountKey& key) const
{
    // The introduction must be signed by the initiator with the signing key known from pairing,
    // must list this device with exactly its own identity's keys, and must name the key the caller
    // holds.
    require(m_roster.signerID == initiatorID);
    const RosterDevice* initiator = m_roster.device(initiatorID);
    require(initiator && initiator->signingKey == initiatorSigning.x963());
    require(initiatorSigning.isValidSignature(m_signature, m_roster.canonical()));
    const RosterDevice* self = m_roster.device(me);
    require(self != nullptr);
    require(self->agreementKey == identity.agreementPublicKey().x963());
    require(self->signingKey == identity.signingPublicKey().x963());
    m_roster.requireKey(key);
}

void SignedRoster::verifyAfter(const SignedRoster& previous) const
{
    // Example: previous version 4 accepts only version 5 whose prevHash is version 4's hash; the
    // signer must be in both rosters and sign with the key it had in version 4.
    const Roster& old = previous.m_roster;
    require(old.version != std::numeric_limits<std::uint64_t>::max() && m_roster.version == old.version + 1);
    require(m_roster.prevHash == previous.hash());
    const RosterDevice* signerBefore = old.device(m_roster.signerID);
    require(signerBefore != nullptr);
    require(m_roster.device(m_roster.signerID) != nullptr);
    const auto signerKey = signerBefore->signingPublicKey();
    require(signerKey.has_value());
    require(signerKey->isValidSignature(m_signature, m_roster.canonical()));

    bool removed = false;
    for (const auto& entry : old.devices)
        if (!m_roster.device(entry.id))
            removed = true;
    // Rotation means keyVersion grows by exactly one; any removal demands a rotation with a new
    // key id, while other changes may keep the key or rotate it.
    const bool rotated = old.keyVersion != std::numeric_limits<std::uint32_t>::max() && m_roster.keyVersion == old.keyVersion + 1;
    if (removed)
        require(rotated && m_roster.keyID != old.keyID);
    else
        require((m_roster.keyVersion == old.keyVersion && m_roster.keyID == old.keyID) || rotated);

    // Devices present in both versions must keep their agreement and signing keys; name, platform
    // and addedAt may change.
    for (const auto& entry : m_roster.devices)
        if (const RosterDevice* before = old.device(entry.id))
            require(entry.agreementKey == before->agreementKey && entry.signingKey == before->signingKey);
}

std::string SignedRoster::hash() const
{
    Canonical buffer;
    // Hashes the canonical roster and the signature under a label distinct from the stored form's.
    buffer.append("zrs-roster-hash/v1").append(m_roster.canonical()).append(m_signature);
    return synccrypto::sha256(buffer.data());
}

std::string SignedRoster::storedForm() const
{
    Canonical buffer;
    buffer.append("zrs-roster-stored/v1").append(m_roster.canonical()).append(m_signature);
    return buffer.take();
}

SignedRoster SignedRoster::fromStoredForm(std::string_view stored)
{
    CanonicalReader reader(stored);
    // Stored form is label, framed canonical roster, then the signature; no signature is checked
    // while reading it.
    if (reader.string(32) != "zrs-roster-stored/v1")
        throw bad("stored roster");
    const std::uint32_t length = reader.uint32();
    if (length >= 49149)
        throw bad("field too long");
    Roster roster = Roster::decode(reader.bytes(length));
    std::string signature = readLimitedBytes(reader, 64);
    if (!reader.atEnd())
        throw bad("stored roster");
    return SignedRoster(std::move(roster), std::move(signature));
}

std::string SignedRoster::seal(const AccountKey& key, std::string_view accountID) const
{
    // Refuses to seal under a key other than the one the roster names.
    m_roster.requireKey(key);
    Canonical plaintext;
    plaintext.append(m_roster.canonical()).append(m_signature);
    // The roster version becomes the record sequence, so a sealed roster opens only under the
    // version asked for.
    return RecordSealer::sealRaw(plaintext.data(), key, rosterContext(accountID, m_roster.version, key));
}

SignedRoster SignedRoster::open(std::string_view sealed, const AccountKey& key, std::string_view accountID,
    std::uint64_t version)
{
    const std::string plaintext = RecordSealer::openRaw(sealed, key, rosterContext(accountID, version, key));
    CanonicalReader reader(plaintext);
    const std::uint32_t length = reader.uint32();
    if (length > SyncPadding::maxPlaintext)
        throw bad("field too long");
    Roster roster = Roster::decode(reader.bytes(length));
    std::string signature = readLimitedBytes(reader, 64);
    // Beyond the record context, the decoded version must equal the requested one and the roster
    // must name the key that opened it.
    if (!reader.atEnd() || roster.version != version)
        throw bad();
    roster.requireKey(key);
    return SignedRoster(std::move(roster), std::move(signature));
}

} // namespace zephra
