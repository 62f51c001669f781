#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexMatcher;
U_NAMESPACE_END

namespace zephra {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A search that ran into ICU's time or backtracking-memory limit: whether the
// text matches is unknown (never reported as "no match").
class RegexLimitError : public RegexError {
public:
    using RegexError::RegexError;
};

// ICU regular expressions over UTF-8 text. Offsets are byte offsets into the
// searched text.
class Regex {
public:
    enum Flag : unsigned {
        none = 0,
        caseInsensitive = 1 << 0,
        multiline = 1 << 1,          // ^ and $ at line ends
        dotMatchesLineSeparators = 1 << 2,
        allowCommentsAndWhitespace = 1 << 3,
        ignoreMetacharacters = 1 << 4, // the pattern is a literal
        unixLineSeparators = 1 << 5,
        unicodeWordBoundaries = 1 << 6,
    };

    // The option numbers of the original platform's regular-expression class
    // (1 case-insensitive, 2 comments, 4 literal, 8 dot-all, 16 line anchors,
    // 32 Unix line separators, 64 Unicode word boundaries) as our flags.
    static unsigned flagsFromPlatformOptions(unsigned options);

    struct Range {
        std::size_t offset = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    struct Match {
        Range range;
        std::vector<std::optional<Range>> groups; // capture groups 1…n; absent when a group took no part
    };

    // Every search of ICU is bounded: about a second of backtracking (in ICU's
    // steps, roughly 0.15 ms each here) and 8 MB of backtracking stack. A
    // search that needs more throws RegexLimitError.
    static constexpr int timeLimitSteps = 6000;
    static constexpr int stackLimitBytes = 8 * 1024 * 1024;
    // Applies both limits to a matcher of one's own.
    static void limit(icu::RegexMatcher& matcher);

    // Throws RegexError with ICU's error name for an invalid pattern. The
    // compiled expression may be shared by threads.
    Regex(std::string_view pattern, unsigned flags = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    std::optional<Match> firstMatch(std::string_view text, std::size_t from = 0) const;
    std::vector<Match> allMatches(std::string_view text) const;
    bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
    // Whether the pattern matches all of `text`. Unlike "^…$", which lets a
    // final line terminator through, nothing may follow the match.
    bool matchesWhole(std::string_view text) const;
    std::size_t captureGroupCount() const;
    // "$1" style templates; "\$" is a literal dollar. Throws RegexError for a
    // template naming a group the expression does not have.
    std::string replacingAll(std::string_view text, std::string_view replacementTemplate) const;

    // Escapes every metacharacter so the text matches itself.
    static std::string escapedPattern(std::string_view literal);
    static std::string escapedTemplate(std::string_view literal);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zephra
