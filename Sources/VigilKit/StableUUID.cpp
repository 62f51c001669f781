/*
 * Builds a UUID-shaped id from the SHA-256 of a text, so equal text always gives the same id. It
 * also checks that a string is in canonical UUID form, including the version and variant digits.
 */
#include "VigilKit/StableUUID.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <span>

namespace zephra::StableUUID {

std::string make(std::string_view text)
{
    auto digest = SHA256::hash(text);
    // Forces the high nibble of byte 6 to 5 and the top two bits of byte 8 to 10. The text then
    // reads as version 5 with variant 8, 9, a or b.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    // Only the first 16 of the 32 digest bytes are used. They are cut 8-4-4-4-12.
    std::string digits = hex::encode(std::span<const std::uint8_t>(digest.data(), 16));
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4)
        + "-" + digits.substr(20, 12);
}

bool isStrictUUID(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
        } else if (!hex::isDigit(text[i])) {
            return false;
        }
    }
    // Index 14 holds the version digit and index 19 the variant digit.
    char version = text[14];
    if (version < '1' || version > '8')
        return false;
    char variant = text[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' || variant == 'B';
}

} // namespace zephra::StableUUID
