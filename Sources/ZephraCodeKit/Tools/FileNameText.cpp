#include "ZephraCodeKit/Tools/FileNameText.h"

#include <optional>

#include <sys/stat.h>

namespace zephra::FileNameText {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `offset`, or 0 when the bytes
// there are ill-formed.
std::size_t wellFormedLength(std::string_view bytes, std::size_t offset)
{
    auto lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (offset + length > bytes.size())
        return 0;
    auto second = static_cast<unsigned char>(bytes[offset + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(bytes[offset + i])))
            return 0;
    }
    return length;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescaped(std::string_view text)
{
    std::string result;
    bool changed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            int high = hexValue(text[i + 2]);
            int low = hexValue(text[i + 3]);
            if (high >= 8 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 3;
                changed = true;
                continue;
            }
        }
        result += text[i];
    }
    if (!changed)
        return std::nullopt;
    return result;
}

bool somethingAt(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string shown(std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        if (std::size_t length = wellFormedLength(path, i)) {
            result.append(path.substr(i, length));
            i += length;
            continue;
        }
        auto byte = static_cast<unsigned char>(path[i]);
        result += "\\x";
        result += digits[byte >> 4];
        result += digits[byte & 0xF];
        ++i;
    }
    return result;
}

std::string onDisk(std::string_view path)
{
    std::string literal(path);
    if (somethingAt(literal))
        return literal;
    if (auto bytes = unescaped(path); bytes && somethingAt(*bytes))
        return *bytes;
    return literal;
}

} // namespace zephra::FileNameText
