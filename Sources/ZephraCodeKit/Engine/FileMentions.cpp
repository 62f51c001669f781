/*
 * Finds a message's @-mentions by splitting it at backticks and running the mention regex only on
 * even pieces, the text outside inline code. Quoted mentions keep their path exactly as written;
 * bare ones lose trailing punctuation. A path already seen is skipped, so each path appears once.
 */
#include "ZephraCodeKit/Engine/FileMentions.h"

#include "ZephraModelKit/Support/Regex.h"

#include <unordered_set>

namespace zephra::FileMentions {

const Regex& regex()
{
    static const Regex expression(R"re((?<![\w@])@(?:"([^"\n]+)"|(?=[^\s@])([^\s@]+)))re");
    return expression;
}

bool isTrailingPunctuation(char character)
{
    return std::string_view(",.;:!?)]}'\"").find(character) != std::string_view::npos;
}

std::vector<Mention> find(std::string_view text)
{
    std::vector<Mention> mentions;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string token, std::string path) {
        if (seen.insert(path).second)
            mentions.push_back({ std::move(token), std::move(path) });
    };

    std::size_t pieceIndex = 0;
    std::size_t start = 0;
    // `<=` also visits an empty last piece. In "a `b` @c" the pieces are "a ", "b" and " @c", and
    // only @c is searched. After an unmatched backtick, the rest of the text is an odd piece and
    // is skipped.
    while (start <= text.size()) {
        auto tick = text.find('`', start);
        auto end = tick == std::string_view::npos ? text.size() : tick;
        if (pieceIndex % 2 == 0) {
            auto piece = text.substr(start, end - start);
            std::vector<Regex::Match> matches;
            try {
                matches = regex().allMatches(piece);
            } catch (const RegexError&) {
                // Past the search bound: the piece is sent as typed.
            }
            for (const auto& match : matches) {
                if (const auto& quoted = match.groups[0]) {
                    add(std::string(piece.substr(match.range.offset, match.range.length)),
                        std::string(piece.substr(quoted->offset, quoted->length)));
                    continue;
                }
                const auto& bare = match.groups[1];
                if (!bare)
                    continue;
                auto path = piece.substr(bare->offset, bare->length);
                // "@src/main.c," yields path "src/main.c", and the token is rebuilt from the
                // trimmed path as "@src/main.c".
                while (!path.empty() && isTrailingPunctuation(path.back()))
                    path.remove_suffix(1);
                if (!path.empty())
                    add("@" + std::string(path), std::string(path));
            }
        }
        if (tick == std::string_view::npos)
            break;
        start = tick + 1;
        ++pieceIndex;
    }
    return mentions;
}

} // namespace zephra::FileMentions
