#include "ZephraModelKit/JSONStringLiteral.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <simdjson.h>

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zephra::jsonliteral {

std::size_t findSpecialByte(std::string_view text, std::size_t from, bool& sawNonASCII)
{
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
    for (; at < size; ++at) {
        unsigned char c = data[at];
        if (c == '"' || c == '\\' || c < 0x20)
            return at;
        sawNonASCII |= c >= 0x80;
    }
    return size;
}

namespace {

bool readHex4(std::string_view text, std::size_t& at, std::uint32_t& out)
{
    auto value = hex::parseNumber(text.substr(at, 4));
    if (!value || text.size() - at < 4)
        return false;
    out = *value;
    at += 4;
    return true;
}

} // namespace

bool decodeEscapes(std::string_view body, std::string& out)
{
    out.reserve(body.size());
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t backslash = body.find('\\', at);
        if (backslash == std::string_view::npos)
            backslash = body.size();
        out.append(body.data() + at, backslash - at);
        if (backslash + 1 >= body.size())
            return backslash == body.size();
        char kind = body[backslash + 1];
        at = backslash + 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            out += kind;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            std::uint32_t scalar;
            if (!readHex4(body, at, scalar) || (scalar >= 0xDC00 && scalar <= 0xDFFF))
                return false;
            if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                std::uint32_t low;
                if (body.substr(at, 2) != "\\u")
                    return false;
                at += 2;
                if (!readHex4(body, at, low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8::append(out, scalar);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool readRest(std::string_view in, std::size_t& at, std::string& out)
{
    std::size_t start = at;
    std::size_t end = start;
    bool sawNonASCII = false;
    bool sawEscape = false;
    for (;;) {
        end = findSpecialByte(in, end, sawNonASCII);
        if (end >= in.size() || static_cast<unsigned char>(in[end]) < 0x20)
            return false;
        if (in[end] == '"')
            break;
        sawEscape = true;
        end += 2; // an escape never ends the literal
    }
    std::string_view body = in.substr(start, end - start);
    // The SIMD validator: most pieces of a model's answer are short and many are not ASCII.
    if (sawNonASCII && !simdjson::validate_utf8(body.data(), body.size()))
        return false;
    if (sawEscape) {
        if (!decodeEscapes(body, out))
            return false;
    } else {
        out.assign(body);
    }
    at = end + 1;
    return true;
}

} // namespace zephra::jsonliteral
