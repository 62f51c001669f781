#pragma once

#include "ZephraSync/AccountKey.h"
#include "ZephraSync/DeviceIdentity.h"

#include <string>
#include <string_view>

namespace zephra {

// An account key encrypted to one device's agreement key (ephemeral ECDH,
// HKDF-SHA256, AES-256-GCM) and signed by the sending device: always 190
// bytes, 02 ‖ ephemeral key (65) ‖ nonce ‖ ciphertext ‖ tag ‖ signature (64).
// Account id, key version and binding are not inside: both ends must know
// them, and a wrong one fails the unwrap.
namespace KeyWrap {

constexpr std::size_t size = 190;

std::string wrap(const AccountKey& key, const P256PublicKey& recipient, const DeviceIdentity& sender,
    std::string_view accountID, std::string_view binding);
// The signature is checked before anything is decrypted.
AccountKey unwrap(std::string_view wrapped, const DeviceIdentity& identity, const P256PublicKey& sender,
    std::string_view accountID, std::uint32_t keyVersion, std::string_view binding);

} // namespace KeyWrap

} // namespace zephra
