/*
 * Parses peers' public keys, names a device by a fingerprint of its two public keys, and
 * implements the software identity that keeps both P-256 private keys in memory. The stored form
 * is the tag "zrid-sw1" followed by the agreement key's raw bytes, then the signing key's, written
 * canonically. `fromStoredForm` reads that layout back. The enclave loader always throws.
 */
#include "ZephraSync/DeviceIdentity.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/SyncCryptoError.h"

namespace zephra {

P256PublicKey publicKeyFromWireForm(std::string_view bytes)
{
    auto key = P256PublicKey::parse(bytes);
    // Any input the parser refuses surfaces as one malformed("public key") error.
    if (!key)
        throw SyncCryptoError::malformed("public key");
    return *key;
}

std::string deviceFingerprint(std::string_view agreement, std::string_view signing)
{
    Canonical buffer;
    // A domain tag comes first, then the agreement key, then the signing key; swapping the two
    // keys gives a different fingerprint.
    buffer.append("zrs-device-fp/v1").append(agreement).append(signing);
    return synccrypto::sha256(buffer.data());
}

// Two independently generated key pairs, one per role.
SoftwareDeviceIdentity::SoftwareDeviceIdentity()
    : SoftwareDeviceIdentity(synccrypto::P256PrivateKey::generate(), synccrypto::P256PrivateKey::generate())
{
}

SoftwareDeviceIdentity::SoftwareDeviceIdentity(synccrypto::P256PrivateKey agreement, synccrypto::P256PrivateKey signing)
    : m_agreement(std::move(agreement))
    , m_signing(std::move(signing))
{
}

SoftwareDeviceIdentity SoftwareDeviceIdentity::fromStoredForm(std::string_view stored)
{
    try {
        CanonicalReader reader(stored);
        if (reader.string(16) != "zrid-sw1")
            throw SyncCryptoError::malformed("stored identity");
        // Each key is read as a 32-bit length, capped at 64, then that many bytes, mirroring
        // `append` in storedForm.
        auto readKey = [&reader] {
            const std::uint32_t length = reader.uint32();
            if (length > 64)
                throw SyncCryptoError::malformed("stored identity");
            auto key = synccrypto::P256PrivateKey::fromRaw(reader.bytes(length));
            if (!key)
                throw SyncCryptoError::malformed("stored identity");
            return *key;
        };
        auto agreement = readKey();
        auto signing = readKey();
        if (!reader.atEnd())
            throw SyncCryptoError::malformed("stored identity");
        return SoftwareDeviceIdentity(std::move(agreement), std::move(signing));
    } catch (...) {
        throw SyncCryptoError::malformed("stored identity");
    }
}

std::string SoftwareDeviceIdentity::sharedSecret(const P256PublicKey& peer) const
{
    return m_agreement.sharedSecret(peer);
}

std::string SoftwareDeviceIdentity::signature(std::string_view bytes) const
{
    return m_signing.sign(bytes);
}

std::string SoftwareDeviceIdentity::storedForm() const
{
    Canonical buffer;
    // The agreement key is written before the signing key, the order fromStoredForm reads them.
    buffer.append("zrid-sw1").append(m_agreement.raw()).append(m_signing.raw());
    return buffer.take();
}

namespace EnclaveDeviceIdentity {
void load(std::string_view)
{
    throw SyncCryptoError::malformed("stored enclave identity");
}
} // namespace EnclaveDeviceIdentity

} // namespace zephra
