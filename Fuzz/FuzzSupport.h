#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// Two inputs in one: before and after the first NUL (the second empty when
// there is none).
inline std::pair<std::string_view, std::string_view> split(std::string_view input)
{
    auto cut = input.find('\0');
    if (cut == std::string_view::npos)
        return { input, {} };
    return { input.substr(0, cut), input.substr(cut + 1) };
}

// `body` cut into pieces of 1 to `longest` bytes, their lengths following
// from `seed`: a stream's decoding must not depend on where reads end.
inline std::vector<std::string_view> pieces(std::string_view body, unsigned seed, std::size_t longest)
{
    std::vector<std::string_view> result;
    for (std::size_t at = 0, step = 1; at < body.size(); at += step) {
        step = 1 + (seed + at * 7) % longest;
        result.push_back(body.substr(at, step));
    }
    return result;
}

// A property that failed: libFuzzer keeps the input that broke it.
[[noreturn]] inline void fail(const char* property)
{
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

inline void require(bool holds, const char* property)
{
    if (!holds)
        fail(property);
}

} // namespace zephra::fuzz
