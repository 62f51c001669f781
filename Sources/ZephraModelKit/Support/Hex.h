#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The one hexadecimal helper.
namespace zephra::hex {

enum class LetterCase { lower, upper };

// 0–15 for a hexadecimal digit of either case, else -1.
int digitValue(char c);
bool isDigit(char c);
// The digit for the low four bits of `value`.
char digit(unsigned value, LetterCase letters = LetterCase::lower);

// Two digits per byte.
std::string encode(std::string_view bytes, LetterCase letters = LetterCase::lower);
std::string encode(std::span<const std::uint8_t> bytes, LetterCase letters = LetterCase::lower);
// Pairs of digits of either case; nullopt for an odd length or a non-digit.
std::optional<std::string> decode(std::string_view text);
// The value of a run of 1 to 8 digits; nullopt for anything else.
std::optional<std::uint32_t> parseNumber(std::string_view digits);

} // namespace zephra::hex
