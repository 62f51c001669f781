#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

    // Throws RegexError with ICU's error name for an invalid pattern. The
    // compiled expression may be shared by threads.
    Regex(std::string_view pattern, unsigned flags = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    std::optional<Match> firstMatch(std::string_view text, std::size_t from = 0) const;
    std::vector<Match> allMatches(std::string_view text) const;
    bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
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
