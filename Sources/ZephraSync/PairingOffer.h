#pragma once

#include "ZephraSync/DeviceIdentity.h"
#include "ZephraSync/SignedRoster.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

struct PairingAnswer {
    std::string deviceID;
    std::string agreementKey;
    std::string signingKey;
    RosterDevice::Platform platform = RosterDevice::Platform::ios;
    std::string sealedName;
    std::string tag;
    bool operator==(const PairingAnswer&) const = default;
};

// A joining device whose answer verified under the offer's secret.
struct PairingResponder {
    std::string deviceID;
    std::string name;
    RosterDevice::Platform platform = RosterDevice::Platform::ios;
    std::string agreementKey;
    std::string signingKey;
    bool operator==(const PairingResponder&) const = default;
};

// One pairing attempt. The code carries a fresh 256-bit secret from the
// approving device's screen to the joining device; the answer, the comparison
// code and the wrap binding are computed from it without revealing it. The
// code and the secret are never logged or written anywhere.
class PairingOffer {
public:
    static constexpr std::uint64_t latestExpiry = 4102444800ull; // 2100-01-01

    // Throws SyncCryptoError::malformed("pairing offer").
    static PairingOffer make(std::string pairingID, std::string accountID, const DeviceIdentity& initiator,
        double expiresAt);
    PairingOffer(std::string pairingID, std::string accountID, std::string initiatorFingerprint, std::string secret,
        double expiresAt);
    static PairingOffer fromCode(std::string_view code);

    const std::string& pairingID() const { return m_pairingID; }
    const std::string& accountID() const { return m_accountID; }
    const std::string& initiatorFingerprint() const { return m_initiatorFingerprint; }
    const std::string& secret() const { return m_secret; }
    std::uint64_t expiresAt() const { return m_expiresAt; }

    std::string code() const;
    bool isExpired(double now) const;
    bool matchesInitiator(const P256PublicKey& agreement, const P256PublicKey& signing) const;
    PairingAnswer answer(const DeviceIdentity& identity, std::string_view deviceID, std::string_view name,
        RosterDevice::Platform platform) const;
    // Nothing, and no reason, when the answer does not verify.
    std::optional<PairingResponder> verify(const PairingAnswer& answer) const;
    // Six decimal digits both screens show.
    std::string shortCode(const PairingResponder& responder) const;
    std::string wrapBinding(const PairingResponder& responder) const;
    // The first four bytes of the comparison MAC as "%06u" of their value modulo 10^6.
    static std::string comparisonDigits(std::uint32_t value);

private:
    std::string keysTranscript(std::string_view deviceID, std::string_view agreementKey, std::string_view signingKey,
        RosterDevice::Platform platform) const;
    std::string nameKey() const;
    std::string tag(std::string_view transcript, std::string_view sealedName) const;

    std::string m_pairingID;
    std::string m_accountID;
    std::string m_initiatorFingerprint;
    std::string m_secret;
    std::uint64_t m_expiresAt = 0;
};

} // namespace zephra
