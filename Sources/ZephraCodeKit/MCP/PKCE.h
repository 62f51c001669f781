#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra {

// Proof Key for Code Exchange (RFC 7636, method S256) and the random tokens
// of a browser sign-in. Every text is URL-safe Base64 without padding.
namespace PKCE {

// 32 random bytes: 43 characters.
std::string verifier();
// `bytes` random bytes (at least 1) from the system's secure source:
// ceil(4 * bytes / 3) characters.
std::string randomToken(std::size_t bytes);
// SHA-256 of the verifier: 43 characters.
std::string challenge(std::string_view verifier);

} // namespace PKCE

} // namespace zephra
