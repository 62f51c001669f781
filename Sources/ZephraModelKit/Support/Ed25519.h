#pragma once

#include <cstddef>
#include <string_view>

namespace zephra {

// Ed25519 signatures (RFC 8032), checked only: the raw 32-byte public key,
// the raw 64-byte signature and the signed bytes.
namespace Ed25519 {

inline constexpr std::size_t publicKeySize = 32;
inline constexpr std::size_t signatureSize = 64;

// False for a key or signature of the wrong size as for a bad signature.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

} // namespace Ed25519

} // namespace zephra
