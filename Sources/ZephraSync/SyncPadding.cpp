/*
 * Pads and unpads record plaintext. The format is a 4-byte big-endian length, the plaintext, then
 * zeros up to the bucket size that `bucket` picks for length plus 4. `pad` builds one string,
 * while `padPieces` returns views that a caller can seal without copying. Both `unpad` forms share
 * `checkedLength`, which accepts only the exact bucket that `pad` would have chosen, with all-zero
 * fill. `decodeBase64URL` screens characters before decoding.
 */
#include "ZephraSync/SyncPadding.h"

#include "ZephraModelKit/Support/Base64.h"
#include "ZephraSync/SyncCryptoError.h"

#include <cstdint>

namespace zephra {

namespace SyncPadding {

std::size_t bucket(std::int64_t size)
{
    // The first small size that fits wins. For example, 300 gives 1024, and anything up to 256
    // (zero and negative sizes included) gives 256.
    for (std::int64_t small : { 256, 1024, 4096, 16384 })
        if (size <= small)
            return static_cast<std::size_t>(small);
    // Rounds up to a multiple of 16384. For example, 20000 gives (20000+16383)/16384 = 2, so
    // 32768.
    return static_cast<std::size_t>((size + 16383) / 16384 * 16384);
}

bool isBucket(std::int64_t size)
{
    if (size == 256 || size == 1024 || size == 4096 || size == 16384)
        return true;
    // Caps at 49152, which is why `maxPlaintext` plus the 4-byte header is the largest size
    // accepted.
    return size > 16384 && size <= 49152 && size % 16384 == 0;
}

std::string pad(std::string_view plaintext)
{
    // The cast to uint32 below is in range only because of this limit.
    if (plaintext.size() > maxPlaintext)
        throw SyncCryptoError::malformed("record too large");
    const auto n = static_cast<std::uint32_t>(plaintext.size());
    std::string out;
    out.reserve(bucket(static_cast<std::int64_t>(n) + 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    out.append(plaintext);
    // The zero fill comes from `resize`. For example, a 10-byte plaintext gives bucket(14) = 256,
    // so 242 zero bytes.
    out.resize(bucket(static_cast<std::int64_t>(n) + 4), '\0');
    return out;
}

namespace {

// The plaintext's length once the padding is checked.
std::uint32_t checkedLength(std::string_view padded)
{
    const auto bad = [] { return SyncCryptoError::malformed("bad padding"); };
    const auto size = static_cast<std::int64_t>(padded.size());
    if (!isBucket(size))
        throw bad();
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(padded[i]);
    // Rejects a length running past the buffer and a bucket larger than needed. For example, a
    // 1024-byte buffer holding length 10 fails because bucket(14) is 256.
    if (static_cast<std::int64_t>(length) > size - 4 || bucket(static_cast<std::int64_t>(length) + 4) != padded.size())
        throw bad();
    // Every fill byte is looked at, so the time does not tell where a non-zero one is.
    unsigned char fill = 0;
    for (std::size_t i = 4 + length; i < padded.size(); ++i)
        fill |= static_cast<unsigned char>(padded[i]);
    if (fill != 0)
        throw bad();
    return length;
}

} // namespace

PaddedPieces padPieces(std::string_view plaintext, char (&header)[4])
{
    // Larger than any fill `padPieces` can need, since the fill is always less than the bucket
    // size.
    static const std::string zeros(49152, '\0');
    if (plaintext.size() > maxPlaintext)
        throw SyncCryptoError::malformed("record too large");
    const auto n = static_cast<std::uint32_t>(plaintext.size());
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
    const std::size_t fill = bucket(static_cast<std::int64_t>(n) + 4) - 4 - n;
    return { std::string_view(header, 4), plaintext, std::string_view(zeros).substr(0, fill) };
}

std::string unpad(std::string_view padded)
{
    return std::string(padded.substr(4, checkedLength(padded)));
}

std::string unpad(std::string&& padded)
{
    const std::uint32_t length = checkedLength(padded);
    // Shifts the plaintext to the front in place and cuts off the fill, so no second buffer is
    // allocated.
    padded.erase(0, 4);
    padded.resize(length);
    return std::move(padded);
}

} // namespace SyncPadding

std::optional<std::string> decodeBase64URL(std::string_view text)
{
    for (char c : text) {
        // Only the URL-safe alphabet passes, so "=" padding, "+" and "/" are refused before
        // `base64::decodeURL` sees the text.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return std::nullopt;
    }
    return base64::decodeURL(text);
}

} // namespace zephra
