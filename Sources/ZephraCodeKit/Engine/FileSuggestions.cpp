/*
 * Walks the project once, up to maxFiles entries, and drops paths holding white space. A blank
 * query orders the paths by depth, then name. Otherwise each path is scored against the folded
 * query and ranked by score, then character length, then name. Both results are cut to `limit`.
 */
#include "ZephraCodeKit/Engine/FileSuggestions.h"

#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>

namespace zephra::FileSuggestions {

namespace {

struct Candidate {
    std::string path;
    int score = 0;
    std::size_t length = 0; // in characters
};

bool holdsWhitespace(std::string_view path)
{
    for (std::size_t at = 0; at < path.size();) {
        auto decoded = utf8::decode(path, at);
        if (decoded.valid && text::isWhitespaceOrNewline(decoded.scalar))
            return true;
        at += decoded.length;
    }
    return false;
}

std::size_t characterCount(std::string_view text)
{
    // Non-ASCII text is counted in graphemes, so a composed or decomposed "é" counts as one
    // character either way.
    return utf8::isASCII(text) ? text.size() : text::graphemeCount(text);
}

std::size_t depth(std::string_view path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Lower-cased, and composed so that byte comparisons see canonically
// equivalent texts as equal.
std::string folded(std::string_view text)
{
    auto lower = text::lowercased(text);
    // NFC is skipped for ASCII, which it would leave unchanged.
    return utf8::isASCII(lower) ? lower : text::nfc(lower);
}

// For query "main" and path "src/Main.cpp", the folded name "main.cpp" starts with the query and
// scores 80. Query "smc" matches only as a subsequence of the path and scores 20.
int score(std::string_view query, const std::string& path)
{
    auto lower = folded(path);
    auto slash = lower.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    if (name == query)
        return 100;
    if (name.starts_with(query))
        return 80;
    if (name.find(query) != std::string_view::npos)
        return 60;
    if (lower.find(query) != std::string::npos)
        return 40;
    if (isSubsequence(query, lower))
        return 20;
    return 0;
}

// The next extended grapheme cluster of `text`.
std::string_view firstCharacter(std::string_view text)
{
    // When this byte and the next are both ASCII, the first byte is returned alone without running
    // cluster segmentation.
    if (static_cast<unsigned char>(text.front()) < 0x80 && (text.size() == 1 || static_cast<unsigned char>(text[1]) < 0x80))
        return text.substr(0, 1);
    return text::graphemePrefix(text, 1);
}

} // namespace

const std::set<std::string, std::less<>>& ignoredDirectories()
{
    return FileWalker::generatedDirectories();
}

bool stringLess(std::string_view a, std::string_view b)
{
    if (utf8::isASCII(a) && utf8::isASCII(b))
        return a < b;
    auto left = text::nfc(a);
    auto right = text::nfc(b);
    return left < right; // UTF-8 byte order is scalar order
}

bool isSubsequence(std::string_view query, std::string_view text)
{
    if (query.empty())
        return true;
    if (utf8::isASCII(query) && utf8::isASCII(text)) {
        std::size_t next = 0;
        for (char character : text) {
            // `next` indexes the query, which is known to be non-empty here.
            if (character == query[next] && ++next == query.size())
                return true;
        }
        return false;
    }
    auto wanted = firstCharacter(query);
    while (!text.empty()) {
        auto character = firstCharacter(text);
        text.remove_prefix(character.size());
        // Whole grapheme clusters are compared, and canonical equivalence lets a decomposed
        // character match a composed one.
        if (character == wanted || text::canonicallyEquivalent(character, wanted)) {
            query.remove_prefix(wanted.size());
            if (query.empty())
                return true;
            wanted = firstCharacter(query);
        }
    }
    return false;
}

std::vector<std::string> suggest(const std::filesystem::path& root, std::string_view query, std::size_t limit)
{
    // The query is folded the same way paths are in `score`, so their bytes compare like for like.
    auto wanted = folded(text::trimmingSpacesAndTabs(query));

    std::vector<std::string> paths;
    std::size_t looked = 0;
    try {
        FileWalker::walk(root, ignoredDirectories(), {}, [&](const FileWalker::Entry& entry) {
            ++looked;
            if (!holdsWhitespace(entry.relative))
                paths.emplace_back(entry.relative);
            // Every visited entry counts toward maxFiles, including those dropped for white space.
            return looked < maxFiles;
        });
    } catch (const std::exception&) {
        // A walk that fails half way offers what it found.
    }

    if (wanted.empty()) {
        std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            auto left = depth(a);
            auto right = depth(b);
            // "a.txt" (depth 0) comes before "src/b.txt" (depth 1), whatever their names.
            return left != right ? left < right : stringLess(a, b);
        });
        if (paths.size() > limit)
            paths.resize(limit);
        return paths;
    }

    std::vector<Candidate> candidates;
    for (auto& path : paths) {
        // Paths scoring 0 are dropped.
        if (int points = score(wanted, path)) {
            auto length = characterCount(path);
            candidates.push_back({ std::move(path), points, length });
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.length != b.length)
            return a.length < b.length;
        return stringLess(a.path, b.path);
    });
    std::vector<std::string> result;
    for (std::size_t i = 0; i < candidates.size() && i < limit; ++i)
        result.push_back(std::move(candidates[i].path));
    return result;
}

} // namespace zephra::FileSuggestions
