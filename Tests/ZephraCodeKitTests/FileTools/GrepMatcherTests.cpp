/*
 * Checks the grep search pieces against simple references. GrepLiterals::of must report the
 * substrings every match must contain, and whether the pattern is nothing but them. GrepMatcher
 * must report exactly the lines that a Regex finds when each line is matched alone. The helpers
 * expectedLines and foundLines turn a text into 1-based line numbers by those two routes, so the
 * results compare directly. Further tests pin the empty-text case, an early stop by the visitor,
 * and the RegexError thrown for patterns that fail to compile.
 */
#include "ZephraCodeKit/Search/GrepLiterals.h"
#include "ZephraCodeKit/Search/GrepMatcher.h"

#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <gtest/gtest.h>

#include <random>

using namespace zephra;

namespace {

// required is the exact list GrepLiterals::of must return, with alternatives as separate entries,
// and an empty list means no line can be skipped; wholePattern is true in the cases where the
// pattern is only literal text, such as PATH_MAX or foo|barbaz.
struct LiteralCase {
    const char* pattern;
    bool caseInsensitive;
    std::vector<std::string> required;
    bool wholePattern;
};

// Every line of the text matched on its own, the slow and obvious way.
std::vector<std::size_t> expectedLines(const Regex& regex, std::string_view text)
{
    std::vector<std::size_t> numbers;
    std::size_t number = 1;
    for (;;) {
        auto end = text.find('\n');
        // Lossy decoding lets lines holding bytes that are not UTF-8 still be tried against the
        // regex.
        if (regex.matches(utf8::decodeLossy(text.substr(0, end))))
            numbers.push_back(number);
        if (end == std::string_view::npos)
            return numbers;
        // When find returned npos the loop has already returned, so end + 1 never wraps here.
        text.remove_prefix(end + 1);
        ++number;
    }
}

std::vector<std::size_t> foundLines(const GrepMatcher& matcher, std::string_view text)
{
    auto scratch = matcher.makeScratch();
    std::vector<std::size_t> numbers;
    // The visitor returns true to keep going; returning false ends the walk, as
    // StopsWhenTheVisitorSaysSo checks.
    matcher.forEachMatchingLine(text, *scratch, true, [&](std::size_t number, std::string_view) {
        numbers.push_back(number);
        return true;
    });
    return numbers;
}

} // namespace

TEST(GrepLiterals, FindsTextsEveryMatchMustContain)
{
    using S = std::vector<std::string>;
    // With case folding only the ASCII text before the non-ASCII bytes is kept; inline flags,
    // back-references, patterns that can match empty text and character classes alone leave
    // nothing required.
    const LiteralCase cases[] = {
        { "PATH_MAX", false, S { "PATH_MAX" }, true },
        { "foo|barbaz", false, S { "foo", "barbaz" }, true },
        { "a\\.b\\(c", false, S { "a.b(c" }, true },
        { "\\Qx.y*\\E", false, S { "x.y*" }, true },
        { "struct\\s+\\w+\\s*\\{", false, S { "struct" }, false },
        { "\\bint\\b", false, S { "int" }, false },
        { "colou?r", false, S { "colo" }, false },
        { "ab*c", false, S { "a" }, false },
        { "ab+cd", false, S { "ab" }, false },
        { "x{2}yz", false, S { "yz" }, false },
        { "(hello)+ w", false, S { "hello" }, false },
        { "(hello)? world", false, S { " world" }, false },
        { "(?:foo|bar)baz", false, S { "baz" }, false },
        { "(?=lookahead)x", false, S { "x" }, false },
        { "[abc]def[]x]", false, S { "def" }, false },
        { "\\x41BC|\\u0044EF", false, S { "BC", "EF" }, false },
        { "\\p{L}+name", false, S { "name" }, false },
        { "Hello World", true, S { "Hello World" }, true },
        { "caf\xC3\xA9s", true, S { "caf" }, false },
        { "caf\xC3\xA9s", false, S { "caf\xC3\xA9s" }, true },
        // Nothing to hold on to: every line must be tried.
        { "[A-Z]{3}\\d", false, S {}, false },
        { "foo|.*", false, S {}, false },
        { "", false, S {}, false },
        { "(?i)abc", false, S {}, false },
        { "(a)\\1", false, S {}, false },
        { "x*", false, S {}, false },
        { "a\nb", false, S { "a" }, false },
    };
    for (const auto& c : cases) {
        auto literals = GrepLiterals::of(c.pattern, c.caseInsensitive);
        EXPECT_EQ(literals.required, c.required) << c.pattern;
        EXPECT_EQ(literals.wholePattern, c.wholePattern) << c.pattern;
    }
}

TEST(GrepMatcher, AgreesWithMatchingEveryLineOnItsOwn)
{
    // Words, punctuation, CRLF, non-ASCII, case variants that only full case
    // folding joins, and bytes that are not UTF-8.
    const std::vector<std::string> pieces { "int", "INT", "Int", " ", "  ", "\t", "struct", "foo", "bar", "Foo_bar",
        "x", "(", ")", "{", "}", ";", ".", "PATH_MAX", "0x1F", "42", "caf\xC3\xA9", "\xE2\x84\xAA", "k", "K", "s",
        "\xC5\xBF", "ss", "\xC3\x9F", "\xFF", "\xC3", "\r", "\xEF\xBF\xBD", "a", "b", "ab", "_", "\n", "\n", "\n",
        "\n" };
    // A fixed seed keeps the 20000-piece text the same on every run, and the four LF entries make
    // line breaks frequent.
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += pieces[random() % pieces.size()];

    const char* patterns[] = { "int", "\\bint\\b", "struct\\s+\\w+", "foo|bar", "PATH_MAX", "0x[0-9A-F]+", "^\\s*int",
        "\\)$", "[A-Z]{3}", "caf\xC3\xA9", "k", "ss", "s+", "\xEF\xBF\xBD", "a.b", "^$", "x*", "(foo)+bar", "foo(?!bar)",
        "\\Qfoo(\\E", "int|\\d\\d" };
    // Each pattern runs with and without case folding, and both routes must give the same line
    // numbers, including for lines made of stray bytes, CR or nothing.
    for (const char* pattern : patterns) {
        for (bool caseInsensitive : { false, true }) {
            GrepMatcher matcher(pattern, caseInsensitive);
            Regex regex(pattern, caseInsensitive ? Regex::caseInsensitive : Regex::none);
            EXPECT_EQ(foundLines(matcher, text), expectedLines(regex, text))
                << pattern << (caseInsensitive ? " -i" : "");
        }
    }
}

TEST(GrepMatcher, EmptyTextIsOneEmptyLine)
{
    GrepMatcher matcher("^$", false);
    EXPECT_EQ(foundLines(matcher, ""), (std::vector<std::size_t> { 1 }));
    EXPECT_EQ(foundLines(matcher, "a\n"), (std::vector<std::size_t> { 2 }));
}

TEST(GrepMatcher, StopsWhenTheVisitorSaysSo)
{
    GrepMatcher matcher("x", false);
    auto scratch = matcher.makeScratch();
    int visits = 0;
    // The visitor returns true after the first visit and false after the second, so the third x
    // line is never reached and visits stays at 2.
    matcher.forEachMatchingLine("x\nx\nx\n", *scratch, false, [&](std::size_t, std::string_view) { return ++visits < 2; });
    EXPECT_EQ(visits, 2);
}

TEST(GrepMatcher, RefusesPatternsThatDoNotCompile)
{
    // Each pattern is malformed (open group, open brace, reversed range, lone backslash), and the
    // constructor must throw instead of building a matcher.
    for (const char* pattern : { "(", "a{", "[z-a]", "\\" })
        EXPECT_THROW(GrepMatcher(pattern, false), RegexError) << pattern;
}
