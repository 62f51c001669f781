/*
 * Runs the composer's character tests over UTF-8 text, with byte offsets throughout. White-space
 * checks decode single scalars with utf8. Character boundaries come from the grapheme helpers, so
 * a "/", "@" or space that carries combining marks no longer counts as that bare character.
 */
#include "ZephraAppKit/Session/ComposerText.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

namespace zephra::ComposerText {

bool isWhitespaceAt(std::string_view text, std::size_t offset)
{
    auto decoded = utf8::decode(text, offset);
    return decoded.valid && text::isWhitespaceOrNewline(decoded.scalar);
}

std::optional<std::size_t> firstWhitespace(std::string_view text)
{
    // Bytes that do not decode never count as white space. The scan steps by each decoded length.
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = utf8::decode(text, offset);
        if (decoded.valid && text::isWhitespaceOrNewline(decoded.scalar))
            return offset;
        offset += decoded.length;
    }
    return std::nullopt;
}

bool containsWhitespace(std::string_view text) { return firstWhitespace(text).has_value(); }

bool endsWithWhitespace(std::string_view text)
{
    if (text.empty())
        return false;
    // The last character's first scalar decides (a space may carry marks).
    auto last = text::graphemeSuffix(text, 1);
    return isWhitespaceAt(last, 0);
}

bool isCharacter(std::string_view text, std::size_t offset, char character)
{
    if (offset >= text.size() || text[offset] != character)
        return false;
    // Example: a "/" followed by a combining mark forms a cluster longer than one byte, so it is
    // not the bare "/".
    return text::graphemePrefix(text.substr(offset), 1).size() == 1;
}

bool startsWithCharacter(std::string_view text, char character) { return isCharacter(text, 0, character); }

std::optional<std::string_view> lastWord(std::string_view text)
{
    if (text.empty() || endsWithWhitespace(text))
        return std::nullopt;
    std::size_t end = text.size();
    // Walks back one scalar at a time from the end. decodeBefore sets `start` to where that scalar
    // begins.
    while (end > 0) {
        std::size_t start = 0;
        auto decoded = utf8::decodeBefore(text, end, start);
        if (decoded.valid && text::isWhitespaceOrNewline(decoded.scalar)) {
            // Marks that the space carries belong to it, not to the word.
            return text.substr(start + characterLength(text, start));
        }
        end = start;
    }
    // With no white space anywhere, the whole text is the word.
    return text;
}

std::size_t characterLength(std::string_view text, std::size_t offset)
{
    return text::graphemePrefix(text.substr(offset), 1).size();
}

std::string shortened(std::string_view text, std::size_t limit)
{
    // A limit of 0 never shortens. Example: "abcdef" with limit 4 gives "abc…", which is four
    // characters.
    if (limit == 0 || text::graphemeCount(text) <= limit)
        return std::string(text);
    return std::string(text::graphemePrefix(text, limit - 1)) + "…";
}

std::string_view firstLine(std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Example: "\n\nhi\nthere" skips the two empty pieces and gives "hi". If every piece is
        // empty, as in "\n\n", the loop ends and the whole text is returned.
        bool split = i == text.size() || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
        if (!split)
            continue;
        if (i > start)
            return text.substr(start, i - start);
        start = i + 1;
    }
    return text;
}

} // namespace zephra::ComposerText
