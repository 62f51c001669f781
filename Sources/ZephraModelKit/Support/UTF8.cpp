#include "ZephraModelKit/Support/UTF8.h"

#include <cstdint>
#include <cstring>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
// Validation 32 bytes a step, by table lookups on the nibbles of each byte and
// of the one before it (Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte", 2021). Stream readers check every short piece of a
// model's answer, so the short cases matter most: every load stays inside the
// text, and a text shorter than a block is gathered into a register without
// a round trip through memory.
namespace avx2 {

// What a pair of bytes (the one before, this one) can be wrong with; a pair is
// invalid when one bit is set in all three lookups.
constexpr std::uint8_t tooShort = 1 << 0; // a lead or ASCII, then a lead or ASCII where a continuation belongs
constexpr std::uint8_t tooLong = 1 << 1; // ASCII, then a continuation
constexpr std::uint8_t overlong3 = 1 << 2; // E0, then 80..9F
constexpr std::uint8_t tooLarge = 1 << 3; // F4 then 90..BF, or F5..FF
constexpr std::uint8_t surrogate = 1 << 4; // ED, then A0..BF
constexpr std::uint8_t overlong2 = 1 << 5; // C0 or C1
constexpr std::uint8_t tooLarge1000 = 1 << 6; // F5..FF, then 80..8F
constexpr std::uint8_t overlong4 = 1 << 6; // F0, then 80..8F
constexpr std::uint8_t twoContinuations = 1 << 7; // sorted out by the lead two or three bytes back
constexpr std::uint8_t carry = tooShort | tooLong | twoContinuations;

__attribute__((target("avx2"))) inline __m256i table(const std::uint8_t (&entries)[16])
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

constexpr std::uint8_t firstHigh[16] = { tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
    twoContinuations, twoContinuations, twoContinuations, twoContinuations, tooShort | overlong2, tooShort,
    tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4 };
constexpr std::uint8_t firstLow[16] = { carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry,
    carry | tooLarge, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000 | surrogate,
    carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000 };
constexpr std::uint8_t secondHigh[16] = { tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
    tooLong | overlong2 | twoContinuations | overlong3 | tooLarge1000 | overlong4,
    tooLong | overlong2 | twoContinuations | overlong3 | tooLarge,
    tooLong | overlong2 | twoContinuations | surrogate | tooLarge,
    tooLong | overlong2 | twoContinuations | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort };

__attribute__((target("avx2"))) inline __m256i highNibbles(__m256i bytes)
{
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// The faults of the 32 bytes `input`, which follow the 32 bytes `before`: a
// lane is non-zero where its byte cannot follow the three before it.
__attribute__((target("avx2"))) inline __m256i faults(__m256i input, __m256i before)
{
    __m256i joined = _mm256_permute2x128_si256(before, input, 0x21);
    __m256i previous1 = _mm256_alignr_epi8(input, joined, 15);
    __m256i previous2 = _mm256_alignr_epi8(input, joined, 14);
    __m256i previous3 = _mm256_alignr_epi8(input, joined, 13);
    __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(table(firstHigh), highNibbles(previous1)),
            _mm256_shuffle_epi8(table(firstLow), _mm256_and_si256(previous1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(table(secondHigh), highNibbles(input)));
    // A continuation two or three bytes after a lead of three or four bytes is
    // the one place where two continuations in a row are right.
    __m256i third = _mm256_subs_epu8(previous2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    __m256i fourth = _mm256_subs_epu8(previous3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(mustContinue, special);
}


// Shuffle indices: the row at offset k moves lanes k.. of a 16-byte load to
// the front and clears the lanes past the 16th.
constexpr std::uint8_t gather[32] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80 };
// Loaded at offset n: the last n of 32 lanes set.
constexpr std::uint8_t lastLanes[64] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };

__attribute__((target("avx2"))) inline __m128i loadGathered(std::size_t offset)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(gather + offset));
}

// `size` (16 to 31) bytes: the first 16, and the rest from a load that ends
// at the end.
__attribute__((target("avx2"))) inline __m256i loadShort(const char* data, std::size_t size)
{
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i ending = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16));
    __m128i high = _mm_shuffle_epi8(ending, loadGathered(32 - size));
    return _mm256_set_m128i(high, low);
}

// Fewer than 16 bytes: the first eight and the last eight, overlapping.
__attribute__((target("avx2"))) inline __m256i loadTiny(const char* data, std::size_t size)
{
    std::uint64_t low = 0, high = 0;
    if (size < 8) {
        // An empty view may carry no pointer, which memcpy must never see.
        if (size > 0)
            std::memcpy(&low, data, size);
        return _mm256_zextsi128_si256(_mm_cvtsi64_si128(static_cast<long long>(low)));
    }
    std::memcpy(&low, data, 8);
    std::memcpy(&high, data + size - 8, 8);
    // Lanes 8.. of the result are lanes 16 - size.. of the second word.
    __m128i ending = _mm_cvtsi64_si128(static_cast<long long>(high));
    __m128i moved = _mm_shuffle_epi8(ending, loadGathered(16 - size));
    return _mm256_zextsi128_si256(_mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)), moved));
}

// The 32 bytes that end at `end`, of which only those from `at` on are new;
// faults in the lanes before them are dropped (they were checked with the
// bytes before them).
__attribute__((target("avx2"))) inline void checkEnding(const char* data, std::size_t& at, std::size_t end, __m256i& fault,
    __m256i& before)
{
    __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + end - 32));
    __m256i fresh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lastLanes + (end - at)));
    fault = _mm256_or_si256(fault, _mm256_and_si256(faults(input, _mm256_setzero_si256()), fresh));
    before = input;
    at = end;
}

__attribute__((target("avx2"))) bool isValid(const char* data, std::size_t size)
{
    const __m256i zero = _mm256_setzero_si256();
    if (size < 32) {
        // The text with zeros (ASCII) after it, which also catches a last
        // sequence cut short.
        __m256i fault = faults(size < 16 ? loadTiny(data, size) : loadShort(data, size), zero);
        return _mm256_testz_si256(fault, fault);
    }
    __m256i fault = zero;
    __m256i before = zero;
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        fault = _mm256_or_si256(fault, faults(input, before));
        before = input;
    }
    if (at < size) {
        // The last block ends at the end of the text and overlaps the block
        // before; the lanes checked there take their three bytes before from
        // the same block, so an overlap under three bytes needs one more block.
        if (size - at > 29)
            checkEnding(data, at, at + 29, fault, before);
        checkEnding(data, at, size, fault, before);
    }
    // No sequence may be cut short at the end: no lead in the last byte, no
    // lead of three or four bytes in the one before, no lead of four before that.
    const __m256i largestAtEnd = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF), static_cast<char>(0xDF), static_cast<char>(0xBF));
    fault = _mm256_or_si256(fault, _mm256_subs_epu8(before, largestAtEnd));
    return _mm256_testz_si256(fault, fault);
}

} // namespace avx2

const bool hasAVX2 = __builtin_cpu_supports("avx2");
#endif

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
#if defined(__x86_64__)
    if (hasAVX2)
        return avx2::isValid(bytes.data(), bytes.size());
#endif
    return simdjson::validate_utf8(bytes.data(), bytes.size());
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

bool PieceChecker::add(std::string_view piece)
{
    if (!m_wellFormed)
        return false;
    if (m_heldSize > 0) {
        // The held bytes start a well-formed sequence (see
        // incompleteSuffixLength); the piece's first bytes go on with it.
        LeadInfo info = leadInfo(m_lead);
        for (; m_heldSize < info.length && !piece.empty(); ++m_heldSize, piece.remove_prefix(1)) {
            if (!fits(info, m_heldSize, static_cast<unsigned char>(piece.front()))) {
                m_wellFormed = false;
                return false;
            }
        }
        if (m_heldSize < info.length)
            return true; // the piece was too short to finish it
        m_heldSize = 0;
    }
    std::size_t cut = incompleteSuffixLength(piece);
    m_wellFormed = isValid(piece.substr(0, piece.size() - cut));
    if (m_wellFormed && cut > 0) {
        m_lead = static_cast<unsigned char>(piece[piece.size() - cut]);
        m_heldSize = cut;
    }
    return m_wellFormed;
}

} // namespace zephra::utf8
