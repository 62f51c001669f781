#include "ZephraCodeKit/Tools/FileNameText.h"

#include "ZephraModelKit/Support/Hex.h"

#include <optional>

#include <sys/stat.h>

namespace zephra::FileNameText {

namespace {

std::optional<std::string> unescaped(std::string_view text)
{
    std::string result;
    bool changed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            int high = hex::digitValue(text[i + 2]);
            int low = hex::digitValue(text[i + 3]);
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
