/*
 * Builds the text of the recorded model replies: appendEscaped copies text into the inside of a
 * JSON string, escaping four characters, and textPiece joins random words from a caller's list,
 * using a RecordingRandom, into a short run of text.
 */
#include "RecordingText.h"

namespace zephra::benchmarks {

void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
}

std::string textPiece(RecordingRandom& random, std::span<const std::string_view> words)
{
    // Target length is 20 plus 0 to 60, so 20 to 80. Whole words are added until the piece reaches
    // it, so the last word can carry it past the target.
    std::size_t length = 20 + random.below(61);
    std::string piece;
    while (piece.size() < length) {
        // No space after a word ending in a newline, so lines never start with a space.
        if (!piece.empty() && piece.back() != '\n')
            piece += ' ';
        piece += words[random.below(words.size())];
    }
    return piece;
}

} // namespace zephra::benchmarks
