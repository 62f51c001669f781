#pragma once

#include "ZephraSync/SyncCrypto.h"

#include <memory>
#include <string>
#include <string_view>

namespace zephra {

using P256PublicKey = synccrypto::P256PublicKey;

// The 65-byte uncompressed X9.63 form is the only one peers exchange.
// Throws SyncCryptoError::malformed("public key") for anything else.
P256PublicKey publicKeyFromWireForm(std::string_view bytes);

// SHA-256 over the two public keys' wire forms: how peers name a device.
std::string deviceFingerprint(std::string_view agreement, std::string_view signing);

// A device's two P-256 key pairs, one for key agreement and one for signing.
// No operation hands out a private key; only the stored form holds them.
class DeviceIdentity {
public:
    virtual ~DeviceIdentity() = default;
    virtual const P256PublicKey& agreementPublicKey() const = 0;
    virtual const P256PublicKey& signingPublicKey() const = 0;
    // The raw ECDH secret (the shared point's x) with a peer's agreement key.
    virtual std::string sharedSecret(const P256PublicKey& peer) const = 0;
    // ECDSA P-256 over SHA-256 of the bytes, 64-byte r ‖ s.
    virtual std::string signature(std::string_view bytes) const = 0;
    virtual std::string storedForm() const = 0;
};

// Both private keys in memory; the stored form holds them, so it is written
// only into the vault. This platform has no hardware key store: every
// identity here is a software one.
class SoftwareDeviceIdentity final : public DeviceIdentity {
public:
    SoftwareDeviceIdentity();
    // Throws SyncCryptoError::malformed("stored identity"), whatever the cause.
    static SoftwareDeviceIdentity fromStoredForm(std::string_view stored);

    const P256PublicKey& agreementPublicKey() const override { return m_agreement.publicKey(); }
    const P256PublicKey& signingPublicKey() const override { return m_signing.publicKey(); }
    std::string sharedSecret(const P256PublicKey& peer) const override;
    std::string signature(std::string_view bytes) const override;
    std::string storedForm() const override;

private:
    SoftwareDeviceIdentity(synccrypto::P256PrivateKey agreement, synccrypto::P256PrivateKey signing);
    synccrypto::P256PrivateKey m_agreement;
    synccrypto::P256PrivateKey m_signing;
};

// Keys held by a hardware enclave. None exists on this platform: it is never
// available, and a stored enclave identity cannot be loaded.
namespace EnclaveDeviceIdentity {
constexpr bool isAvailable() { return false; }
// Always throws SyncCryptoError::malformed("stored enclave identity").
[[noreturn]] void load(std::string_view stored);
} // namespace EnclaveDeviceIdentity

} // namespace zephra
