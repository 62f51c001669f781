#include "ZephraModelKit/Support/UTF8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zephra::utf8 {

namespace {

struct LeadInfo {
    std::size_t length; // 0: not a lead byte
    unsigned char low, high; // allowed range of the second byte
    char32_t bits;
};

LeadInfo leadInfo(unsigned char lead)
{
    if (lead < 0x80)
        return { 1, 0, 0, lead };
    if (lead >= 0xC2 && lead <= 0xDF)
        return { 2, 0x80, 0xBF, static_cast<char32_t>(lead & 0x1F) };
    if (lead >= 0xE0 && lead <= 0xEF)
        return { 3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80), // overlong
                 static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF), // surrogates
                 static_cast<char32_t>(lead & 0x0F) };
    if (lead >= 0xF0 && lead <= 0xF4)
        return { 4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80), // overlong
                 static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF), // beyond U+10FFFF
                 static_cast<char32_t>(lead & 0x07) };
    return { 0, 0, 0, 0 };
}

bool fits(const LeadInfo& info, std::size_t index, unsigned char byte)
{
    return index == 1 ? (byte >= info.low && byte <= info.high) : isContinuation(byte);
}

} // namespace

Decoded decode(std::string_view bytes, std::size_t offset)
{
    auto lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80)
        return { lead, 1, true };
    LeadInfo info = leadInfo(lead);
    if (info.length == 0)
        return { replacementCharacter, 1, false };
    char32_t scalar = info.bits;
    for (std::size_t i = 1; i < info.length; ++i) {
        if (offset + i >= bytes.size())
            return { replacementCharacter, i, false };
        auto byte = static_cast<unsigned char>(bytes[offset + i]);
        if (!fits(info, i, byte))
            return { replacementCharacter, i, false };
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    return { scalar, info.length, true };
}

Decoded decodeBefore(std::string_view bytes, std::size_t end, std::size_t& start)
{
    std::size_t candidate = end - 1;
    while (candidate > 0 && end - candidate < 4 && isContinuation(static_cast<unsigned char>(bytes[candidate])))
        --candidate;
    Decoded decoded = decode(bytes, candidate);
    if (decoded.valid && candidate + decoded.length == end) {
        start = candidate;
        return decoded;
    }
    start = end - 1;
    return { replacementCharacter, 1, false };
}

void append(std::string& out, char32_t scalar)
{
    if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF)
        scalar = replacementCharacter; // not a scalar value: never write ill-formed bytes
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

std::string encode(char32_t scalar)
{
    std::string out;
    append(out, scalar);
    return out;
}

std::size_t asciiPrefixLength(std::string_view bytes)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Model streams pass every text delta through here: sixteen bytes a step.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 16 <= bytes.size(); i += 16) {
        auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i))));
        if (high)
            return i + static_cast<unsigned>(__builtin_ctz(high));
    }
#endif
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i;
}

bool isASCII(std::string_view bytes) { return asciiPrefixLength(bytes) == bytes.size(); }

bool isValid(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        i += asciiPrefixLength(bytes.substr(i));
        if (i == bytes.size())
            break;
        Decoded decoded = decode(bytes, i);
        if (!decoded.valid)
            return false;
        i += decoded.length;
    }
    return true;
}

std::string decodeLossy(std::string_view bytes)
{
    if (isValid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        Decoded decoded = decode(bytes, i);
        if (decoded.valid)
            out.append(bytes.substr(i, decoded.length));
        else
            append(out, replacementCharacter);
        i += decoded.length;
    }
    return out;
}

std::size_t incompleteSuffixLength(std::string_view bytes)
{
    // A sequence is at most four bytes, so only the last three can be the
    // start of an unfinished one.
    std::size_t limit = bytes.size() < 3 ? bytes.size() : 3;
    for (std::size_t back = 1; back <= limit; ++back) {
        std::size_t start = bytes.size() - back;
        auto byte = static_cast<unsigned char>(bytes[start]);
        if (isContinuation(byte))
            continue;
        LeadInfo info = leadInfo(byte);
        if (info.length <= back)
            return 0;
        for (std::size_t i = 1; i < back; ++i) {
            if (!fits(info, i, static_cast<unsigned char>(bytes[start + i])))
                return 0;
        }
        return back;
    }
    return 0;
}

} // namespace zephra::utf8
