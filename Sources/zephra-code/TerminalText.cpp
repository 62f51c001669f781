#include "zephra-code/TerminalText.h"

#include "ZephraModelKit/Support/UTF8.h"

#include <cstdio>

namespace zephra {

namespace {

bool isBidiFormatting(char32_t scalar)
{
    return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E)
        || (scalar >= 0x2066 && scalar <= 0x2069);
}

void appendCodePoint(std::string& out, char32_t scalar)
{
    char name[16];
    std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(scalar));
    out += name;
}

std::string visible(std::string_view text, bool bidi)
{
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
                out += '^';
                out += static_cast<char>(byte ^ 0x40);
            } else {
                out += static_cast<char>(byte);
            }
            ++offset;
            continue;
        }
        utf8::Decoded decoded = utf8::decode(text, offset);
        bool hidden = decoded.valid && ((decoded.scalar >= 0x80 && decoded.scalar <= 0x9F) || (bidi && isBidiFormatting(decoded.scalar)));
        if (hidden)
            appendCodePoint(out, decoded.scalar);
        else
            out.append(text.substr(offset, decoded.length));
        offset += decoded.length;
    }
    return out;
}

} // namespace

std::string TerminalText::visibleControls(std::string_view text) { return visible(text, false); }

std::string TerminalText::visibleControlsAndBidi(std::string_view text) { return visible(text, true); }

} // namespace zephra
