#include "ZephraModelKit/EventStreamLines.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zephra {

std::size_t findLineBreak(std::string_view bytes, std::size_t from)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; at + 16 <= size; at += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        unsigned breaks = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr))));
        if (breaks)
            return at + static_cast<unsigned>(__builtin_ctz(breaks));
    }
#else
    // Eight bytes at a time: a CR or LF leaves a zero byte in one of the XORed words.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        std::uint64_t lf = word ^ (ones * '\n');
        std::uint64_t cr = word ^ (ones * '\r');
        if (((lf - ones) & ~lf & highs) | ((cr - ones) & ~cr & highs))
            break;
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n' || data[at] == '\r')
            return at;
    }
    return size;
}

std::optional<std::string> EventStreamLines::finish()
{
    m_skipLF = false;
    if (m_partial.empty())
        return std::nullopt;
    return std::exchange(m_partial, {});
}

} // namespace zephra
