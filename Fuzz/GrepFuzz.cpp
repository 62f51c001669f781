// Grep's matcher against ICU alone: for every line of the text, the layered
// search (literal prefilter, ASCII automaton, ICU) finds exactly the lines
// ICU finds, line by line.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Search/GrepMatcher.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <optional>
#include <vector>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [head, text] = fuzz::split(fuzz::bytes(data, size));
    if (head.empty() || head.size() > 128)
        return 0;
    bool caseInsensitive = head[0] & 1;
    std::string_view pattern = head.substr(1);
    // Patterns come in JSON strings, so they are always valid UTF-8.
    if (!utf8::isValid(pattern))
        return 0;
    std::optional<GrepMatcher> matcher;
    try {
        matcher.emplace(pattern, caseInsensitive);
    } catch (const RegexError&) {
        return 0;
    }
    auto scratch = matcher->makeScratch();
    std::vector<std::size_t> found;
    matcher->forEachMatchingLine(text, *scratch, true, [&](std::size_t number, std::string_view) {
        found.push_back(number);
        return true;
    });
    std::size_t undecidedBefore = GrepMatcher::undecidedLines(*scratch);
    std::vector<std::size_t> expected;
    std::size_t number = 1;
    for (std::size_t start = 0;; ++number) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        bool byLayers = matcher->lineMatches(line, *scratch);
        bool byICU = matcher->regexMatches(line, *scratch);
        // A line past ICU's limits has no reference answer.
        if (GrepMatcher::undecidedLines(*scratch) == undecidedBefore)
            fuzz::require(byLayers == byICU, "the layered search and ICU differ on a line");
        undecidedBefore = GrepMatcher::undecidedLines(*scratch);
        if (byICU)
            expected.push_back(number);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (GrepMatcher::undecidedLines(*scratch) == 0)
        fuzz::require(found == expected, "the file search and the line-by-line search differ");
    return 0;
}
