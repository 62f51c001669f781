#include "ZephraModelKit/JSONStringLiteral.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <simdjson.h>

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zephra::jsonliteral {

namespace {

// Byte by byte, for what is too short for a vector step.
std::size_t findSpecialByteFrom(const char* data, std::size_t at, std::size_t size, bool& sawNonASCII)
{
    for (; at < size; ++at) {
        unsigned char c = data[at];
        if (c == '"' || c == '\\' || c < 0x20)
            return at;
        sawNonASCII |= c >= 0x80;
    }
    return size;
}

#if defined(__x86_64__)
// Thirty-two bytes from `base` of which the first `skip` are ignored: whether
// one is a quote, a backslash or a control character (then `found` is its
// index), and whether one before it has the high bit set.
__attribute__((target("avx2"))) inline bool scanBlockAVX2(const char* data, std::size_t base, unsigned skip,
    std::size_t& found, bool& sawNonASCII)
{
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base));
    __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1F)), bytes);
    __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                          _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))),
        control);
    std::uint32_t skipped = (std::uint32_t { 1 } << skip) - 1;
    auto specialMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(special)) & ~skipped;
    auto highMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)) & ~skipped;
    if (specialMask) {
        unsigned first = static_cast<unsigned>(__builtin_ctz(specialMask));
        sawNonASCII |= (highMask & ((std::uint32_t { 1 } << first) - 1)) != 0;
        found = base + first;
        return true;
    }
    sawNonASCII |= highMask != 0;
    return false;
}

// Thirty-two bytes a step where the processor has AVX2 (checked once at run
// time; the build targets the plain x86-64 baseline): the pieces of a model's
// answer mostly take two steps instead of four.
__attribute__((target("avx2"))) std::size_t findSpecialByteAVX2(std::string_view text, std::size_t from,
    bool& sawNonASCII)
{
    const char* data = text.data();
    std::size_t size = text.size();
    std::size_t at = from;
    std::size_t found;
    for (; at + 32 <= size; at += 32) {
        if (scanBlockAVX2(data, at, 0, found, sawNonASCII))
            return found;
    }
    // The last few bytes as the end of an overlapping block.
    if (at < size && size >= 32)
        return scanBlockAVX2(data, size - 32, static_cast<unsigned>(at - (size - 32)), found, sawNonASCII) ? found : size;
    return findSpecialByteFrom(data, at, size, sawNonASCII);
}

const bool hasAVX2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

std::size_t findSpecialByte(std::string_view text, std::size_t from, bool& sawNonASCII)
{
#if defined(__x86_64__)
    if (hasAVX2)
        return findSpecialByteAVX2(text, from, sawNonASCII);
#endif
    const char* data = text.data();
    std::size_t size = text.size();
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // Sixteen bytes from `base`, of which those below `at` are ignored.
    auto scan = [&](std::size_t base, std::size_t& found) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        unsigned skipped = (1u << (at - base)) - 1;
        unsigned specialMask = static_cast<unsigned>(_mm_movemask_epi8(special)) & ~skipped;
        unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(bytes)) & ~skipped;
        if (specialMask) {
            unsigned first = static_cast<unsigned>(__builtin_ctz(specialMask));
            sawNonASCII |= (highMask & ((1u << first) - 1)) != 0;
            found = base + first;
            return true;
        }
        sawNonASCII |= highMask != 0;
        return false;
    };
    std::size_t found;
    for (; at + 16 <= size; at += 16) {
        if (scan(at, found))
            return found;
    }
    // The last few bytes as the end of an overlapping block.
    if (at < size && size >= 16)
        return scan(size - 16, found) ? found : size;
#endif
    return findSpecialByteFrom(data, at, size, sawNonASCII);
}

namespace {

bool readHex4(std::string_view text, std::size_t& at, std::uint32_t& out)
{
    if (text.size() - at < 4)
        return false;
    auto value = hex::parseNumber(text.substr(at, 4));
    if (!value)
        return false;
    out = *value;
    at += 4;
    return true;
}

// Decodes the escape whose backslash is at `at` and moves `at` past it.
bool decodeEscape(std::string_view text, std::size_t& at, std::string& out)
{
    if (at + 1 >= text.size())
        return false;
    char kind = text[at + 1];
    at += 2;
    switch (kind) {
    case '"':
    case '\\':
    case '/':
        out += kind;
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'u': {
        std::uint32_t scalar;
        if (!readHex4(text, at, scalar) || (scalar >= 0xDC00 && scalar <= 0xDFFF))
            return false;
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            std::uint32_t low;
            if (text.substr(at, 2) != "\\u")
                return false;
            at += 2;
            if (!readHex4(text, at, low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, scalar);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool readRest(std::string_view in, std::size_t& at, std::string& out)
{
    // One pass: the plain runs between escapes are copied as the scan finds
    // them, the escapes decoded where they stand.
    out.clear();
    std::size_t run = at;
    std::size_t end = at;
    bool sawNonASCII = false;
    for (;;) {
        end = findSpecialByte(in, end, sawNonASCII);
        if (end >= in.size())
            return false;
        char c = in[end];
        if (c == '"')
            break;
        if (c != '\\')
            return false; // a raw control character
        out.append(in.data() + run, end - run);
        if (!decodeEscape(in, end, out))
            return false;
        run = end;
    }
    out.append(in.data() + run, end - run);
    // Escapes only ever add whole, valid sequences, so checking the decoded
    // text checks the raw bytes. The SIMD validator: most pieces of a model's
    // answer are short and many are not ASCII.
    if (sawNonASCII && !simdjson::validate_utf8(out.data(), out.size()))
        return false;
    at = end + 1;
    return true;
}

} // namespace zephra::jsonliteral
