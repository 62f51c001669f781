/*
 * Rewrites text for display by walking it byte by byte. ASCII passes through except C0 controls
 * and DEL, which follow the style's Controls setting. Anything else is decoded as one UTF-8
 * sequence, which is then kept, shown as a <U+XXXX> mark, or handled as invalid bytes. The output
 * is reserved at the input size and grows past it only when something is replaced or marked.
 */
#include "ZephraModelKit/Support/VisibleText.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <cstdio>

namespace zephra::VisibleText {

namespace {

bool isBidiFormatting(char32_t scalar)
{
    return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E)
        || (scalar >= 0x2066 && scalar <= 0x2069);
}

void appendMark(std::string& out, char32_t scalar)
{
    char mark[16];
    std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(scalar));
    out += mark;
}

void appendControl(std::string& out, unsigned char byte, Controls controls)
{
    switch (controls) {
    case Controls::kept:
        out += static_cast<char>(byte);
        return;
    case Controls::caret:
        if (byte == '\n' || byte == '\t') {
            out += static_cast<char>(byte);
        } else {
            out += '^';
            // Flipping bit 6 turns ESC (0x1B) into '[' for "^[" and DEL (0x7F) into '?' for "^?".
            out += static_cast<char>(byte ^ 0x40);
        }
        return;
    case Controls::pictures:
        // ESC becomes U+241B; DEL lies outside the 0x2400 run and gets U+2421.
        utf8::append(out, byte == 0x7F ? 0x2421 : 0x2400 + byte);
        return;
    }
}

void appendInvalid(std::string& out, std::string_view bytes, InvalidBytes invalid)
{
    switch (invalid) {
    case InvalidBytes::kept:
        out.append(bytes);
        return;
    case InvalidBytes::replaced:
        utf8::append(out, utf8::replacementCharacter);
        return;
    case InvalidBytes::escaped:
        // Each byte gets its own escape, so two bad bytes give two "\xHH" groups.
        for (char byte : bytes)
            out += "\\x" + hex::encode(std::string_view(&byte, 1), hex::LetterCase::upper);
        return;
    }
}

} // namespace

std::string shown(std::string_view text, const Style& style)
{
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                appendControl(out, byte, style.controls);
            else
                out += static_cast<char>(byte);
            ++offset;
            continue;
        }
        utf8::Decoded decoded = utf8::decode(text, offset);
        std::string_view bytes = text.substr(offset, decoded.length);
        offset += decoded.length;
        if (!decoded.valid)
            appendInvalid(out, bytes, style.invalid);
        else if ((style.marksC1 && decoded.scalar <= 0x9F) || (style.marksBidi && isBidiFormatting(decoded.scalar)))
            appendMark(out, decoded.scalar);
        else
            out.append(bytes);
    }
    return out;
}

} // namespace zephra::VisibleText
