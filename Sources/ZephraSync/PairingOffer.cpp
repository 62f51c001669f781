/*
 * Builds and checks the one-time offer one device shows so another can join its account. The
 * initiator makes an offer with a random 32-byte secret and shares it as a "zrpair1:" base64url
 * code. The joining device parses the code and answers with its keys and a name sealed under a key
 * derived from the secret, all bound into a transcript and an HMAC tag. The initiator verifies
 * that tag before trusting anything in the answer. Both sides then derive the same six-digit
 * comparison code and the same binding from the shared secret.
 */
#include "ZephraSync/PairingOffer.h"

#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/SyncCryptoError.h"
#include "ZephraSync/SyncPadding.h"

#include <cmath>
#include <cstdio>

namespace zephra {

namespace {

constexpr std::string_view codePrefix = "zrpair1:";

// Limits are in bytes, and an empty id always fails.
bool idLengthOK(std::string_view id, std::size_t max)
{
    return !id.empty() && id.size() <= max;
}

// NaN and negatives both fail the >= test and become 0. Fractions are floored (12.9 → 12), and
// anything past latestExpiry is clamped to it.
std::uint64_t clampedSeconds(double seconds)
{
    if (!(seconds >= 0))
        return 0;
    const double whole = std::floor(seconds);
    return whole > static_cast<double>(PairingOffer::latestExpiry) ? PairingOffer::latestExpiry
                                                                   : static_cast<std::uint64_t>(whole);
}

} // namespace

PairingOffer::PairingOffer(std::string pairingID, std::string accountID, std::string initiatorFingerprint,
    std::string secret, double expiresAt)
    : m_pairingID(std::move(pairingID))
    , m_accountID(std::move(accountID))
    , m_initiatorFingerprint(std::move(initiatorFingerprint))
    , m_secret(std::move(secret))
    , m_expiresAt(clampedSeconds(expiresAt))
{
    // Both ids must be 1–128 bytes, and the fingerprint and secret exactly 32 bytes each.
    if (!idLengthOK(m_pairingID, 128) || !idLengthOK(m_accountID, 128) || m_initiatorFingerprint.size() != 32
        || m_secret.size() != 32)
        throw SyncCryptoError::malformed("pairing offer");
}

PairingOffer PairingOffer::make(std::string pairingID, std::string accountID, const DeviceIdentity& initiator,
    double expiresAt)
{
    // The fingerprint covers both of the initiator's public keys, and the secret is fresh random
    // bytes for each offer.
    return PairingOffer(std::move(pairingID), std::move(accountID),
        deviceFingerprint(initiator.agreementPublicKey().x963(), initiator.signingPublicKey().x963()),
        synccrypto::randomBytes(32), expiresAt);
}

std::string PairingOffer::code() const
{
    Canonical payload;
    payload.append("zrpair").append(m_pairingID).append(m_accountID).append(m_initiatorFingerprint).append(m_secret).appendU64(m_expiresAt);
    return std::string(codePrefix) + base64::encodeURL(payload.data());
}

PairingOffer PairingOffer::fromCode(std::string_view code)
{
    const auto bad = [] { return SyncCryptoError::malformed("pairing code"); };
    // The size cap is checked before any base64 decoding is done.
    if (code.substr(0, codePrefix.size()) != codePrefix || code.size() > 1023)
        throw bad();
    const auto payload = decodeBase64URL(code.substr(codePrefix.size()));
    if (!payload)
        throw bad();
    CanonicalReader reader(*payload);
    if (reader.string(16) != "zrpair")
        throw bad();
    std::string pairingID = reader.string(128);
    std::string accountID = reader.string(128);
    // Both fields are refused above 32 bytes before they are read. The constructor then requires
    // the fingerprint to be exactly 32 bytes, and the secret is checked just below.
    auto limited = [&reader] {
        const std::uint32_t length = reader.uint32();
        if (length > 32)
            throw SyncCryptoError::malformed("field too long");
        return reader.bytes(length);
    };
    std::string fingerprint = limited();
    std::string secret = limited();
    const std::uint64_t seconds = reader.uint64();
    // Trailing bytes and an expiry past latestExpiry are rejected here rather than clamped.
    if (secret.size() != 32 || !reader.atEnd() || seconds > latestExpiry)
        throw bad();
    return PairingOffer(std::move(pairingID), std::move(accountID), std::move(fingerprint), std::move(secret),
        static_cast<double>(seconds));
}

bool PairingOffer::isExpired(double now) const
{
    // An offer counts as expired from its expiry second onward, not only after it.
    return now >= static_cast<double>(m_expiresAt);
}

bool PairingOffer::matchesInitiator(const P256PublicKey& agreement, const P256PublicKey& signing) const
{
    // Compared in constant time against the stored fingerprint.
    return synccrypto::constantTimeEqual(deviceFingerprint(agreement.x963(), signing.x963()), m_initiatorFingerprint);
}

std::string PairingOffer::keysTranscript(std::string_view deviceID, std::string_view agreementKey,
    std::string_view signingKey, RosterDevice::Platform platform) const
{
    Canonical transcript;
    // The transcript binds the pairing, both devices, the account and the platform. Any change to
    // one of them alters the tag and the sealed name's AAD.
    transcript.append("zephra-pair-keys/v1")
        .append(m_pairingID)
        .append(deviceID)
        .append(m_accountID)
        .append(m_initiatorFingerprint)
        .append(agreementKey)
        .append(signingKey)
        .append(RosterDevice::toText(platform));
    return transcript.take();
}

std::string PairingOffer::nameKey() const
{
    Canonical info;
    info.append("zephra-pair-name/v1").append(m_pairingID).append(m_accountID);
    // Derived from the secret, so only holders of the code can read the responder's name.
    return synccrypto::hkdfSHA256(m_secret, {}, info.data(), 32);
}

std::string PairingOffer::tag(std::string_view transcript, std::string_view sealedName) const
{
    Canonical message;
    message.append("zephra-pair/v2").append(transcript).append(sealedName);
    return synccrypto::hmacSHA256(m_secret, message.data());
}

PairingAnswer PairingOffer::answer(const DeviceIdentity& identity, std::string_view deviceID, std::string_view name,
    RosterDevice::Platform platform) const
{
    PairingAnswer answer;
    answer.agreementKey = identity.agreementPublicKey().x963();
    answer.signingKey = identity.signingPublicKey().x963();
    // The name must be 1–128 bytes and the device id 1–64 bytes.
    if (!idLengthOK(name, 128))
        throw SyncCryptoError::malformed("device name");
    if (!idLengthOK(deviceID, 64))
        throw SyncCryptoError::malformed("device id");
    answer.deviceID = std::string(deviceID);
    answer.platform = platform;
    const std::string transcript = keysTranscript(deviceID, answer.agreementKey, answer.signingKey, platform);
    // The transcript is the AAD, so the sealed name cannot be moved to another answer. The tag
    // then covers the sealed name as well.
    answer.sealedName = synccrypto::aesGCMSeal(nameKey(), name, transcript);
    answer.tag = tag(transcript, answer.sealedName);
    return answer;
}

std::optional<PairingResponder> PairingOffer::verify(const PairingAnswer& answer) const
{
    const std::string transcript = keysTranscript(answer.deviceID, answer.agreementKey, answer.signingKey, answer.platform);
    // 156 bytes is a 12-byte nonce, a name of at most 128 bytes and a 16-byte tag. Every failure
    // returns nullopt rather than throwing.
    if (answer.tag.size() != 32 || answer.sealedName.size() > 156 || !idLengthOK(answer.deviceID, 64))
        return std::nullopt;
    Canonical message;
    message.append("zephra-pair/v2").append(transcript).append(answer.sealedName);
    // The tag is checked before any key is parsed or anything is decrypted.
    if (!synccrypto::hmacSHA256Verify(m_secret, message.data(), answer.tag))
        return std::nullopt;
    if (!P256PublicKey::parse(answer.agreementKey) || !P256PublicKey::parse(answer.signingKey))
        return std::nullopt;
    auto name = synccrypto::aesGCMOpen(nameKey(), answer.sealedName, transcript);
    // The opened name must also be valid UTF-8.
    if (!name || !utf8::isValid(*name))
        return std::nullopt;
    return PairingResponder { answer.deviceID, std::move(*name), answer.platform, answer.agreementKey, answer.signingKey };
}

std::string PairingOffer::shortCode(const PairingResponder& responder) const
{
    Canonical message;
    message.append("zephra-pair-sas/v1").append(m_pairingID).append(m_initiatorFingerprint).append(responder.agreementKey).append(responder.signingKey);
    const std::string mac = synccrypto::hmacSHA256(m_secret, message.data());
    std::uint32_t value = 0;
    // The first four MAC bytes are read big-endian. Both devices get the same digits only if they
    // saw the same keys and secret.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(mac[i]);
    return comparisonDigits(value);
}

std::string PairingOffer::comparisonDigits(std::uint32_t value)
{
    char digits[8];
    // value % 1000000 is at most 999999, so "%06u" always writes six digits plus the NUL within
    // the 8-byte buffer. For example, 1234567 → "234567" and 42 → "000042".
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(value % 1000000u));
    return digits;
}

std::string PairingOffer::wrapBinding(const PairingResponder& responder) const
{
    Canonical message;
    // An HMAC under the pairing secret over the pairing, account and both devices' identities.
    // Only holders of the secret can produce the same 32 bytes for this responder.
    message.append("zephra-pair-wrap/v2")
        .append(m_pairingID)
        .append(m_accountID)
        .append(m_initiatorFingerprint)
        .append(responder.deviceID)
        .append(responder.agreementKey)
        .append(responder.signingKey);
    return synccrypto::hmacSHA256(m_secret, message.data());
}

} // namespace zephra
