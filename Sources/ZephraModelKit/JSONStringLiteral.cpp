#include "ZephraModelKit/JSONStringLiteral.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/JSONStringLiteralAVX512.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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
// Of 32 bytes, which are a quote, a backslash or a control character, and
// which have the high bit set.
struct BlockMasks {
    std::uint32_t special;
    std::uint32_t high;
};

__attribute__((target("avx2"))) inline BlockMasks blockMasks(__m256i bytes)
{
    __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1F)), bytes);
    __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                          _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))),
        control);
    return { static_cast<std::uint32_t>(_mm256_movemask_epi8(special)),
        static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)) };
}

// Thirty-two bytes from `base` of which the first `skip` are ignored: whether
// one is a quote, a backslash or a control character (then `found` is its
// index), and whether one before it has the high bit set.
__attribute__((target("avx2"))) inline bool scanBlockAVX2(const char* data, std::size_t base, unsigned skip,
    std::size_t& found, bool& sawNonASCII)
{
    BlockMasks masks = blockMasks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base)));
    std::uint32_t skipped = (std::uint32_t { 1 } << skip) - 1;
    std::uint32_t specialMask = masks.special & ~skipped;
    std::uint32_t highMask = masks.high & ~skipped;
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

// The byte each two-character escape stands for, by its second character;
// zero for the rest.
constexpr auto simpleEscapes = [] {
    std::array<char, 256> table {};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// Decodes the escape whose backslash is at `at` into `out` and moves `at`
// past it; returns how many bytes it wrote (none when it is not one).
std::size_t decodeEscape(std::string_view text, std::size_t& at, char (&out)[4])
{
    if (at + 1 >= text.size())
        return 0;
    char kind = text[at + 1];
    at += 2;
    if (char simple = simpleEscapes[static_cast<unsigned char>(kind)]) {
        out[0] = simple;
        return 1;
    }
    if (kind != 'u')
        return 0;
    std::uint32_t scalar;
    if (!readHex4(text, at, scalar) || (scalar >= 0xDC00 && scalar <= 0xDFFF))
        return 0;
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
        std::uint32_t low;
        if (text.substr(at, 2) != "\\u")
            return 0;
        at += 2;
        if (!readHex4(text, at, low) || low < 0xDC00 || low > 0xDFFF)
            return 0;
        scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
    }
    std::string encoded = utf8::encode(scalar);
    std::memcpy(out, encoded.data(), encoded.size());
    return encoded.size();
}

// `room` holds at least `size` bytes; it only grows, so reusing it costs nothing.
char* makeRoom(std::string& room, std::size_t size)
{
    if (room.size() < size)
        room.resize(std::max(size, 2 * room.size()));
    return room.data();
}

// Decodes the escape at `from` into `room` at `used`.
bool appendEscape(std::string_view in, std::size_t& from, std::string& room, std::size_t& used)
{
    char decoded[4];
    std::size_t length = decodeEscape(in, from, decoded);
    if (length == 0)
        return false;
    std::memcpy(makeRoom(room, used + 4) + used, decoded, length);
    used += length;
    return true;
}

// The literal's bytes from `from` on, the way any processor can: runs found by
// findSpecialByte and copied, escapes decoded between them. Returns the
// decoded size, with `from` at the closing quote; npos when it is not one.
std::size_t decodeFrom(std::string_view in, std::size_t& from, std::string& room, std::size_t used, bool& sawNonASCII)
{
    for (;;) {
        std::size_t end = findSpecialByte(in, from, sawNonASCII);
        if (end >= in.size())
            return std::string::npos;
        std::memcpy(makeRoom(room, used + (end - from)) + used, in.data() + from, end - from);
        used += end - from;
        from = end;
        if (in[from] == '"')
            return used;
        if (in[from] != '\\' || !appendEscape(in, from, room, used))
            return std::string::npos; // a raw control character, or a bad escape
    }
}

#if defined(__x86_64__)
// Thirty-two bytes a step: each block is copied whole to the room before it is
// looked at, and the copy is kept up to its first quote, backslash or control
// character. Near the end of `in`, where a block would read past it, the rest
// goes the general way.
__attribute__((target("avx2"))) std::size_t decodeAVX2(std::string_view in, std::size_t& at, std::string& room,
    bool& sawNonASCII)
{
    const char* data = in.data();
    std::size_t from = at;
    std::size_t used = 0;
    char* out = room.data();
    std::uint32_t high = 0;
    while (from + 32 <= in.size()) {
        if (used + 32 > room.size()) [[unlikely]]
            out = detail::growRoom(room, used + 32);
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + used), bytes);
        auto [specialMask, highMask] = blockMasks(bytes);
        if (specialMask == 0) {
            high |= highMask;
            from += 32;
            used += 32;
            continue;
        }
        unsigned first = static_cast<unsigned>(__builtin_ctz(specialMask));
        high |= highMask & ((std::uint32_t { 1 } << first) - 1);
        from += first;
        used += first;
        if (data[from] == '"') {
            sawNonASCII = high != 0;
            at = from;
            return used;
        }
        if (data[from] != '\\')
            return std::string::npos; // a raw control character
        // The common escapes stand for one byte, which fits in the room the
        // block's copy made sure of.
        char simple = from + 1 < in.size() ? simpleEscapes[static_cast<unsigned char>(data[from + 1])] : '\0';
        if (simple) {
            out[used++] = simple;
            from += 2;
            continue;
        }
        if (!detail::appendRareEscape(in, from, room, used))
            return std::string::npos;
        out = room.data();
    }
    sawNonASCII = high != 0;
    std::size_t size = decodeFrom(in, from, room, used, sawNonASCII);
    at = from;
    return size;
}

// The inline decoder in a function of its own, for the callers of readRest.
__attribute__((target(ZEPHRA_JSON_AVX512_TARGET))) std::size_t decodeAVX512(std::string_view in, std::size_t& at,
    std::string& room, bool& sawNonASCII)
{
    return detail::decodeAVX512(in, at, room, sawNonASCII);
}

const bool processorHasAVX512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
    && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
#endif

std::optional<std::string_view> readRestWith(Decoder decoder, std::string_view in, std::size_t& at, std::string& room,
    bool knownUTF8)
{
    std::size_t from = at;
    bool sawNonASCII = false;
    std::size_t size;
    switch (decoder) {
#if defined(__x86_64__)
    case Decoder::avx512:
        size = decodeAVX512(in, from, room, sawNonASCII);
        break;
    case Decoder::avx2:
        size = decodeAVX2(in, from, room, sawNonASCII);
        break;
#endif
    default:
        size = decodeFrom(in, from, room, 0, sawNonASCII);
    }
    if (size == std::string::npos)
        return std::nullopt;
    std::string_view text(room.data(), size);
    // Escapes only ever add whole, valid sequences, so checking the decoded
    // text checks the raw bytes.
    if (sawNonASCII && !knownUTF8 && !utf8::isValid(text))
        return std::nullopt;
    at = from + 1;
    return text;
}

const Decoder bestDecoder = [] {
#if defined(__x86_64__)
    if (processorHasAVX512)
        return Decoder::avx512;
    if (hasAVX2)
        return Decoder::avx2;
#endif
    return Decoder::portable;
}();

} // namespace

std::optional<std::string_view> readRest(std::string_view in, std::size_t& at, std::string& room, bool knownUTF8)
{
    return readRestWith(bestDecoder, in, at, room, knownUTF8);
}

namespace detail {

#if defined(__x86_64__)
bool hasAVX512()
{
    return processorHasAVX512;
}

char* growRoom(std::string& room, std::size_t size)
{
    return makeRoom(room, size);
}

bool appendRareEscape(std::string_view in, std::size_t& from, std::string& room, std::size_t& used)
{
    return appendEscape(in, from, room, used);
}
#endif

Decoder bestDecoder()
{
    return jsonliteral::bestDecoder;
}

std::vector<Decoder> availableDecoders()
{
    std::vector<Decoder> decoders { Decoder::portable };
#if defined(__x86_64__)
    if (hasAVX2)
        decoders.push_back(Decoder::avx2);
    if (processorHasAVX512)
        decoders.push_back(Decoder::avx512);
#endif
    return decoders;
}

const char* name(Decoder decoder)
{
    switch (decoder) {
    case Decoder::avx2:
        return "AVX2";
    case Decoder::avx512:
        return "AVX512";
    case Decoder::portable:
        break;
    }
    return "Portable";
}

std::optional<std::string_view> readRest(Decoder decoder, std::string_view in, std::size_t& at, std::string& room,
    bool knownUTF8)
{
    return readRestWith(decoder, in, at, room, knownUTF8);
}

} // namespace detail

} // namespace zephra::jsonliteral
