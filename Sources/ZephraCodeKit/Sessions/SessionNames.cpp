#include "ZephraCodeKit/Sessions/SessionNames.h"

#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/SHA256.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <span>
#include <vector>

namespace zephra {

namespace {

bool isLineEnd(char32_t scalar)
{
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Space separators and the tab: Unicode white space without the line ends.
std::string_view trimmed(std::string_view piece)
{
    std::size_t start = 0;
    while (start < piece.size()) {
        auto decoded = utf8::decode(piece, start);
        if (!decoded.valid || !text::isWhitespace(decoded.scalar))
            break;
        start += decoded.length;
    }
    std::size_t end = piece.size();
    while (end > start) {
        std::size_t previous = 0;
        auto decoded = utf8::decodeBefore(piece, end, previous);
        if (!decoded.valid || !text::isWhitespace(decoded.scalar))
            break;
        end = previous;
    }
    return piece.substr(start, end - start);
}

}

std::string projectKey(const std::filesystem::path& project)
{
    auto digest = SHA256::hash(CheckpointStore::standardised(project));
    return hex::encode(std::span<const std::uint8_t>(digest.data(), 8));
}

std::string cleanTitle(std::string_view title)
{
    std::string joined;
    auto addPiece = [&](std::string_view piece) {
        piece = trimmed(piece);
        if (piece.empty())
            return;
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    };
    std::size_t pieceStart = 0;
    for (std::size_t offset = 0; offset < title.size();) {
        auto decoded = utf8::decode(title, offset);
        if (decoded.valid && isLineEnd(decoded.scalar)) {
            addPiece(title.substr(pieceStart, offset - pieceStart));
            pieceStart = offset + decoded.length;
        }
        offset += decoded.length;
    }
    addPiece(title.substr(pieceStart));
    return std::string(text::graphemePrefix(joined, 120));
}

} // namespace zephra
