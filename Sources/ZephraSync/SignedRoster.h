#pragma once

#include "ZephraSync/AccountKey.h"
#include "ZephraSync/DeviceIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

struct RosterDevice {
    enum class Platform { mac, ios };
    static std::string_view toText(Platform platform);
    static std::optional<Platform> platformFromText(std::string_view text);
    // Whole seconds since 1970, rounded down; 0 for negative or NaN.
    static std::uint64_t wholeSeconds(double secondsSince1970);

    std::string id;
    std::string name;
    Platform platform = Platform::mac;
    std::string agreementKey; // X9.63, 65 bytes
    std::string signingKey;   // X9.63, 65 bytes
    std::uint64_t addedAt = 0; // seconds since 1970

    // Absent when the stored bytes are not a P-256 point.
    std::optional<P256PublicKey> agreementPublicKey() const { return P256PublicKey::parse(agreementKey); }
    std::optional<P256PublicKey> signingPublicKey() const { return P256PublicKey::parse(signingKey); }

    bool operator==(const RosterDevice&) const = default;
};

// The account's devices at one version, with the account key current then.
struct Roster {
    static constexpr std::size_t maxDevices = 64;

    std::uint64_t version = 1;
    std::string prevHash;
    std::uint32_t keyVersion = 0;
    std::string keyID;
    std::vector<RosterDevice> devices;
    std::string signerID;

    const RosterDevice* device(std::string_view id) const;
    // Throws SyncCryptoError::authenticationFailed unless `key` is the one named.
    void requireKey(const AccountKey& key) const;
    // The bytes that are signed and hashed.
    std::string canonical() const;
    static Roster decode(std::string_view data);

    bool operator==(const Roster&) const = default;
};

// A roster and its signer's ECDSA signature; each version names the hash of
// the one before, so the chain binds signatures as well as content.
class SignedRoster {
public:
    SignedRoster(Roster roster, std::string signature)
        : m_roster(std::move(roster))
        , m_signature(std::move(signature))
    {
    }

    static SignedRoster genesis(const RosterDevice& device, const AccountKey& key, const DeviceIdentity& signer);
    // Replaces a device of the same id and moves it to the end. Refuses a
    // 65th device with SyncCryptoError::malformed("roster").
    SignedRoster nextAdding(const RosterDevice& device, const AccountKey& key, const DeviceIdentity& signer,
        std::string_view signerID) const;
    SignedRoster nextRemoving(std::string_view deviceID, const AccountKey& key, const DeviceIdentity& signer,
        std::string_view signerID) const;

    // Each throws SyncCryptoError::authenticationFailed when the check fails.
    void verifyGenesis(const P256PublicKey& expectedSigner) const;
    void verifyIntroduction(std::string_view initiatorID, const P256PublicKey& initiatorSigning, std::string_view me,
        const DeviceIdentity& identity, const AccountKey& key) const;
    void verifyAfter(const SignedRoster& previous) const;

    const Roster& roster() const { return m_roster; }
    const std::string& signature() const { return m_signature; }
    std::string hash() const;
    std::string storedForm() const;
    static SignedRoster fromStoredForm(std::string_view stored);

    // A roster record, sealed under the key it names.
    std::string seal(const AccountKey& key, std::string_view accountID) const;
    // The signature is not checked here: the caller verifies the result.
    static SignedRoster open(std::string_view sealed, const AccountKey& key, std::string_view accountID,
        std::uint64_t version);

    bool operator==(const SignedRoster&) const = default;

private:
    SignedRoster successor(std::vector<RosterDevice> devices, const AccountKey& key, const DeviceIdentity& signer,
        std::string_view signerID) const;
    Roster m_roster;
    std::string m_signature;
};

} // namespace zephra
