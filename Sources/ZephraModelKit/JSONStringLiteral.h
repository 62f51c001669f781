#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading JSON string literals without building a JSON tree, for the fast
// paths of stream readers. Whatever these are not sure of (a lone surrogate,
// an unknown escape, invalid UTF-8) they refuse, so the caller can hand the
// text to the general parser and both paths always agree.
namespace zephra::jsonliteral {

// Index of the first '"', '\\' or control character at or after `from` (the
// size when there is none); notes whether a byte of a multi-byte sequence came
// before it.
std::size_t findSpecialByte(std::string_view text, std::size_t from, bool& sawNonASCII);

// Reads the rest of a string literal whose opening quote lies just before
// `at`; on success `at` is past the closing quote. The text is decoded into
// `room`, a scratch buffer whose size only grows (reused from call to call),
// and the view returned lies in it until `room` is used again. A caller that
// knows `in` is UTF-8 (`knownUTF8`) spares the check of the text.
std::optional<std::string_view> readRest(std::string_view in, std::size_t& at, std::string& room, bool knownUTF8 = false);

// The ways readRest can decode, the fastest this processor has chosen once:
// tests hold each to what the others read.
enum class Decoder { portable, avx2, avx512 };

namespace detail {

// The one readRest uses.
Decoder bestDecoder();
std::vector<Decoder> availableDecoders();
// "Portable", "AVX2" or "AVX512", as test and benchmark names show it.
const char* name(Decoder decoder);
std::optional<std::string_view> readRest(Decoder decoder, std::string_view in, std::size_t& at, std::string& room,
    bool knownUTF8 = false);

} // namespace detail

} // namespace zephra::jsonliteral
