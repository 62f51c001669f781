#include "ZephraModelKit/Support/ShellQuoting.h"

#include "ZephraModelKit/Support/Hex.h"

namespace zephra::shellquote {

std::string word(std::string_view text)
{
    return "'" + insideSingleQuotes(text) + "'";
}

std::string insideSingleQuotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

std::string insideDoubleQuotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '$' || c == '`' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string insideDollarQuotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7F)
            out += std::string("\\x") + hex::digit(byte >> 4, hex::LetterCase::upper) + hex::digit(byte, hex::LetterCase::upper);
        else if (c == '\'' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

} // namespace zephra::shellquote
