#include "ZephraModelKit/Support/Hex.h"

namespace zephra::hex {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return digitValue(c) >= 0; }

char digit(unsigned value, LetterCase letters)
{
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    return (letters == LetterCase::lower ? lower : upper)[value & 0xF];
}

std::string encode(std::string_view bytes, LetterCase letters)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        out += digit(byte >> 4, letters);
        out += digit(byte, letters);
    }
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes, LetterCase letters)
{
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), letters);
}

std::optional<std::string> decode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = digitValue(text[i]);
        int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

std::optional<std::uint32_t> parseNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int v = digitValue(c);
        if (v < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return value;
}

} // namespace zephra::hex
