#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

namespace SyncLimits {
// The largest sealed record accepted for opening.
constexpr std::size_t maxRecordBytes = 65536;
} // namespace SyncLimits

// Rounds a record's plaintext up to one of a few sizes so the service learns
// little from lengths: a 4-byte big-endian length, the plaintext, zeros.
namespace SyncPadding {

constexpr std::size_t maxPlaintext = 49148;

// 256, 1024, 4096, 16384, then multiples of 16384.
std::size_t bucket(std::int64_t size);
bool isBucket(std::int64_t size);
// Throws SyncCryptoError::malformed("record too large").
std::string pad(std::string_view plaintext);
// The padded form as three consecutive pieces (length header, plaintext,
// zeros) that view `header`, `plaintext` and a static run of zeros; for
// sealing without a padded copy. Same failure as `pad`.
struct PaddedPieces {
    std::string_view header, plaintext, fill;
};
PaddedPieces padPieces(std::string_view plaintext, char (&header)[4]);
// Throws SyncCryptoError::malformed("bad padding"), also when a larger bucket
// than needed was used.
std::string unpad(std::string_view padded);
// The same, reusing the buffer.
std::string unpad(std::string&& padded);

} // namespace SyncPadding

// Unpadded base64url only: "=" or any character outside the alphabet gives nothing.
std::optional<std::string> decodeBase64URL(std::string_view text);

} // namespace zephra
