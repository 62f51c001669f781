#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What the recorded model replies are made of: a seeded random source, so a
// recording is the same on every machine, and pieces of text drawn from a
// list of words.
namespace zephra::benchmarks {

// splitmix64 from a fixed seed.
class RecordingRandom {
public:
    explicit RecordingRandom(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return next() % bound; }

private:
    std::uint64_t m_state;
};

// `text` as the inside of a JSON string literal (quote, backslash, newline
// and tab escaped; the words hold no other special character).
void appendEscaped(std::string& out, std::string_view text);

// 20 to 80 characters of words, separated by spaces except after a newline.
std::string textPiece(RecordingRandom& random, std::span<const std::string_view> words);

} // namespace zephra::benchmarks
