/*
 * Wraps a 32-byte account key for one recipient device and unwraps it again. wrap makes a fresh
 * ephemeral P-256 key and does ECDH with the recipient. It derives an AES key with HKDF over an
 * info block, seals the raw key, then signs info and body with the sender's identity. unwrap
 * checks the size and version byte and rebuilds the same info from values the caller supplies. It
 * verifies the sender's signature, then decrypts and turns every cryptographic failure into
 * authenticationFailed.
 */
#include "ZephraSync/KeyWrap.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/SyncCryptoError.h"

namespace zephra::KeyWrap {

namespace {

constexpr unsigned char formatVersion = 0x02;
// 65-byte ephemeral key plus the AES-GCM output for a 32-byte key: 65 + 12 + 32 + 16 = 125. The
// version byte and the 64-byte signature bring the total to 190.
constexpr std::size_t bodySize = 125;

// Any difference in account, version, recipient, ephemeral key, sender or binding changes both the
// wrapping key and the AAD, so the signature check or the open fails.
std::string infoBlock(std::string_view accountID, std::uint32_t version, std::string_view recipient,
    std::string_view ephemeral, std::string_view senderSigning, std::string_view binding)
{
    Canonical info;
    info.append("zrs-wrap2").append(accountID).appendU32(version).append(recipient).append(ephemeral).append(senderSigning).append(binding);
    return info.take();
}

// The signature covers the info as well as the body, so a wrap cannot be replayed under different
// account, version or binding values.
std::string signedMessage(std::string_view info, std::string_view body)
{
    Canonical message;
    message.append("zrs-wrap-sig/v1").append(info).append(body);
    return message.take();
}

} // namespace

std::string wrap(const AccountKey& key, const P256PublicKey& recipient, const DeviceIdentity& sender,
    std::string_view accountID, std::string_view binding)
{
    const auto ephemeral = synccrypto::P256PrivateKey::generate();
    const std::string info = infoBlock(accountID, key.version(), recipient.x963(), ephemeral.publicKey().x963(),
        sender.signingPublicKey().x963(), binding);
    const std::string wrappingKey = synccrypto::hkdfSHA256(ephemeral.sharedSecret(recipient), {}, info, 32);
    const std::string body = ephemeral.publicKey().x963() + synccrypto::aesGCMSeal(wrappingKey, key.raw(), info);
    std::string out(1, static_cast<char>(formatVersion));
    out += body;
    out += sender.signature(signedMessage(info, body));
    return out;
}

AccountKey unwrap(std::string_view wrapped, const DeviceIdentity& identity, const P256PublicKey& sender,
    std::string_view accountID, std::uint32_t keyVersion, std::string_view binding)
{
    if (wrapped.size() != size || static_cast<unsigned char>(wrapped[0]) != formatVersion)
        throw SyncCryptoError::malformed("wrapped key");
    const std::string_view body = wrapped.substr(1, bodySize);
    const std::string_view signature = wrapped.substr(1 + bodySize);
    const auto ephemeral = P256PublicKey::parse(body.substr(0, 65));
    if (!ephemeral)
        throw SyncCryptoError::malformed("public key");
    const std::string info = infoBlock(accountID, keyVersion, identity.agreementPublicKey().x963(), ephemeral->x963(),
        sender.x963(), binding);
    if (!sender.isValidSignature(signature, signedMessage(info, body)))
        throw SyncCryptoError::authenticationFailed();
    std::optional<std::string> raw;
    // A throw from key agreement, HKDF or the open is reported as authenticationFailed, the same
    // as a bad tag, so callers see one error for every cryptographic mismatch.
    try {
        const std::string wrappingKey = synccrypto::hkdfSHA256(identity.sharedSecret(*ephemeral), {}, info, 32);
        raw = synccrypto::aesGCMOpen(wrappingKey, body.substr(65), info);
    } catch (...) {
        throw SyncCryptoError::authenticationFailed();
    }
    // A plaintext that opens but is not exactly 32 bytes is refused as well.
    if (!raw || raw->size() != 32)
        throw SyncCryptoError::authenticationFailed();
    return AccountKey(keyVersion, *raw, std::string(accountID));
}

} // namespace zephra::KeyWrap
