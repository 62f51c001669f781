#include "ZephraModelKit/Support/Base64.h"

#include <array>
#include <cstdint>

namespace zephra::base64 {

namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decodingTable(std::string_view alphabet)
{
    std::array<std::int8_t, 256> table {};
    for (auto& entry : table)
        entry = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto standardTable = decodingTable(standardAlphabet);
constexpr auto urlTable = decodingTable(urlAlphabet);

std::string encodeWith(std::string_view bytes, std::string_view alphabet, bool pad)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t index) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return text;
    std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    if (rest == 2)
        text += alphabet[group >> 6 & 63];
    if (pad)
        text.append(3 - rest, '=');
    return text;
}

// Decodes unpadded text, whose length is anything but 1 modulo 4.
std::optional<std::string> decodeUnpadded(std::string_view text, const std::array<std::int8_t, 256>& table)
{
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        std::int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0)
            return std::nullopt;
        buffer = buffer << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    return bytes;
}

std::string_view withoutPadding(std::string_view text)
{
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    return text.substr(0, text.size() - padding);
}

} // namespace

std::string encode(std::string_view bytes)
{
    return encodeWith(bytes, standardAlphabet, true);
}

std::optional<std::string> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    return decodeUnpadded(withoutPadding(text), standardTable);
}

std::string encodeURL(std::string_view bytes)
{
    return encodeWith(bytes, urlAlphabet, false);
}

std::optional<std::string> decodeURL(std::string_view text)
{
    std::string_view body = withoutPadding(text);
    // Padding, when present, must complete the last group exactly.
    if (body.size() != text.size() && text.size() % 4 != 0)
        return std::nullopt;
    return decodeUnpadded(body, urlTable);
}

} // namespace zephra::base64
