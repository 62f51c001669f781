/*
 * Makes, parses and prints 128-bit identifiers held as 16 bytes. random fills the bytes from the
 * kernel's getrandom and then forces the version and variant bits. parse reads the 36-character
 * dashed hex form back into the same bytes. upperText and lowerText both go through format, so
 * parsing either text gives the same UUID back. UUIDHash folds the two 8-byte halves into one
 * size_t for unordered containers.
 */
#include "ZephraModelKit/Support/UUID.h"

#include "ZephraModelKit/Support/Hex.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/random.h>

namespace zephra {

namespace {

bool isDashPosition(std::size_t index)
{
    // Dashes sit after 8, 4, 4 and 4 hex digits of the 36-character text, which is where format
    // inserts them, before bytes 4, 6, 8 and 10.
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, hex::LetterCase letters)
{
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex::digit(bytes[i] >> 4, letters);
        text += hex::digit(bytes[i], letters);
    }
    return text;
}

} // namespace

UUID::UUID() = default;

UUID UUID::random()
{
    // The kernel's generator: the same source OpenSSL seeds from, without
    // linking a cryptography library into every user of the foundation.
    std::array<std::uint8_t, 16> bytes;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A short read only advances filled and the loop asks for the rest; an interrupted call is
        // retried.
        ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR)
            continue;
        // Any other error, or zero bytes, throws rather than returning partly random bytes.
        if (count <= 0)
            throw std::runtime_error("the system's random number generator failed");
        filled += static_cast<std::size_t>(count);
    }
    // Keeps the low nibble and sets the high one to 4, so 0xFF becomes 0x4F; on byte 8, 0xFF
    // becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int high = hex::digitValue(text[i]);
        // Dash positions fall only between pairs, so i + 1 always lies inside the 36 characters
        // and exactly 16 pairs fill the bytes.
        int low = hex::digitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::upperText() const
{
    return format(m_bytes, hex::LetterCase::upper);
}

std::string UUID::lowerText() const
{
    return format(m_bytes, hex::LetterCase::lower);
}

UUIDSource defaultUUIDSource()
{
    return [] { return UUID::random(); };
}

std::size_t UUIDHash::operator()(const UUID& id) const
{
    // The bytes are random already; folding them is as good as any mix.
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, id.bytes().data(), 8);
    std::memcpy(&low, id.bytes().data() + 8, 8);
    // The halves are read in host byte order; multiplying one before the xor keeps equal halves
    // from cancelling to zero.
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
}

} // namespace zephra
