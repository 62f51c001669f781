#pragma once

// The string literal decoder that takes 64 bytes a step (see JSONStringLiteral.h),
// inline, so that a stream reader built for the same processor features keeps
// it inside its own loop: its constants stay in registers and its results
// never pass through memory. For .cpp files only (it brings in the vector
// intrinsics); callers check `hasAVX512()` first.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The features the decoder needs; a caller that inlines it is built for them.
#define ZEPHRA_JSON_AVX512_TARGET "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

namespace zephra::jsonliteral::detail {

// Whether this processor has them, checked once.
bool hasAVX512();

// Out of the block loop's way, so that it keeps its constants in registers.
[[gnu::noinline, gnu::cold]] char* growRoom(std::string& room, std::size_t size);
// Decodes the escape at `from` (not one of the one-byte ones) into `room` at
// `used`; false when it is not a valid one.
[[gnu::noinline, gnu::cold]] bool appendRareEscape(std::string_view in, std::size_t& from, std::string& room,
    std::size_t& used);

// The bytes a simple escape stands for, by its second character, for a
// 128-byte table lookup.
alignas(64) inline constexpr auto simpleEscapesASCII = [] {
    std::array<char, 128> table {};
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

// Sixty-four bytes a step, escapes included: in each block the backslashes
// that begin an escape are found at once (in a run of backslashes, those at
// an even distance from its start), the escaped bytes are translated through
// a table, and the block is compressed to what it stands for up to the
// closing quote. A literal of a model's answer mostly takes one step and no
// branch that depends on its text. \u escapes go the general way.
//
// Decodes the literal whose opening quote lies just before `at` into `room`
// (which only grows); returns the decoded size with `at` at the closing
// quote, or npos when it is not a literal this reader takes.
[[gnu::always_inline]] inline __attribute__((target(ZEPHRA_JSON_AVX512_TARGET))) std::size_t decodeAVX512(
    std::string_view in, std::size_t& at, std::string& room, bool& sawNonASCII)
{
    constexpr std::uint64_t evenBits = 0x5555555555555555ULL;
    const char* data = in.data();
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i lastControl = _mm512_set1_epi8(0x1F);
    const __m512i escapesLow = _mm512_load_si512(simpleEscapesASCII.data());
    const __m512i escapesHigh = _mm512_load_si512(simpleEscapesASCII.data() + 64);
    std::size_t from = at;
    std::size_t used = 0;
    char* out = room.data();
    std::uint64_t high = 0;
    for (;;) {
        if (used + 64 > room.size()) [[unlikely]]
            out = growRoom(room, used + 64);
        // Past the end of `in` the bytes read as zero, a control character,
        // without being loaded.
        std::uint64_t inside = _bzhi_u64(~std::uint64_t { 0 }, static_cast<unsigned>(std::min<std::size_t>(in.size() - from, 64)));
        __m512i bytes = _mm512_maskz_loadu_epi8(inside, data + from);
        std::uint64_t quotes = _mm512_cmpeq_epi8_mask(bytes, quote);
        std::uint64_t backslashes = _mm512_cmpeq_epi8_mask(bytes, backslash);
        std::uint64_t controls = _mm512_cmple_epu8_mask(bytes, lastControl);
        // Compared now, not masked by the escapes later: the compare would
        // then wait for them.
        asm("" : "+r"(quotes));
        // Runs of backslashes that start on an even bit: adding their first
        // bit carries through them and clears them.
        std::uint64_t runStarts = backslashes & ~(backslashes << 1);
        std::uint64_t evenRuns = backslashes & ~(backslashes + (runStarts & evenBits));
        std::uint64_t escapes = (evenRuns & evenBits) | (backslashes & ~evenRuns & ~evenBits);
        std::uint64_t ends = (quotes & ~(escapes << 1)) | controls;
        // Without an end, a block whose last byte begins an escape stops
        // before it, so that the next one starts outside any escape (no
        // byte is both, so the two never compete).
        unsigned limit = static_cast<unsigned>(_tzcnt_u64(ends | (escapes & (std::uint64_t { 1 } << 63))));
        __m512i translated = _mm512_permutex2var_epi8(escapesLow, bytes, escapesHigh);
        std::uint64_t simple = _mm512_test_epi8_mask(translated, translated) & ~_mm512_movepi8_mask(bytes);
        std::uint64_t escaped = (_bzhi_u64(escapes, limit) << 1);
        std::uint64_t rare = escaped & ~simple;
        if (rare) [[unlikely]] {
            limit = static_cast<unsigned>(_tzcnt_u64(rare)) - 1;
            escaped = _bzhi_u64(escapes, limit) << 1;
        }
        std::uint64_t kept = _bzhi_u64(~escapes, limit);
        __m512i decoded = _mm512_maskz_compress_epi8(kept, _mm512_mask_blend_epi8(escaped, bytes, translated));
        _mm512_storeu_si512(out + used, decoded);
        used += static_cast<std::size_t>(_mm_popcnt_u64(kept));
        high |= _mm512_movepi8_mask(bytes) & kept;
        from += limit;
        if (rare) [[unlikely]] {
            if (!appendRareEscape(in, from, room, used))
                return std::string::npos;
            out = room.data();
            continue;
        }
        if (!ends)
            continue;
        // The closing quote, or a raw control character or the end of `in`.
        if (from == in.size() || data[from] != '"')
            return std::string::npos;
        sawNonASCII = high != 0;
        at = from;
        return used;
    }
}

} // namespace zephra::jsonliteral::detail

#endif
