#include "ZephraCodeKit/Search/GlobPattern.h"

#include <gtest/gtest.h>

#include <span>

using namespace zephra;

namespace {

struct GlobCase {
    const char* pattern;
    const char* path;
    bool matches;
};

// Every pattern's matcher answers every path as its expression does.
void expectMatcherAgreesWithExpression(std::span<const char* const> patterns, std::span<const char* const> paths)
{
    for (const char* pattern : patterns) {
        auto regex = Glob::regex(pattern);
        auto matcher = Glob::matcher(pattern);
        ASSERT_TRUE(regex && matcher) << pattern;
        for (const char* path : paths)
            EXPECT_EQ(matcher->matches(path), regex->matches(path)) << pattern << " against " << path;
    }
}

} // namespace

TEST(GlobPattern, MatchesWholeRelativePaths)
{
    const GlobCase cases[] = {
        { "*.txt", "a.txt", true },
        { "*.txt", "d/a.txt", false },
        { "*.txt", "a.txt.bak", false },
        { "**/*.txt", "a.txt", true },
        { "**/*.txt", "d/e/a.txt", true },
        { "a/**/b", "a/b", true },
        { "a/**/b", "a/x/y/b", true },
        { "a/**/b", "a/xb", false },
        { "**", "any/path/at/all", true },
        { "src/**", "src/x/y.c", true },
        { "?.md", "a.md", true },
        { "?.md", "ab.md", false },
        { "?.md", "x/a.md", false },
        { "[abc", "[abc", true },
        { "a,b", "a,b", true },
        { "a}b", "a}b", true },
        { "[a&&b]", "a", true },
        { "[a&&b]", "&", true },
        { "[a&&b]", "b", true },
        { "[a&&b]", "c", false },
        { "*.MD", "readme.md", false },
        { "src/{app,lib}/[!.]*", "src/app/x.js", true },
        { "src/{app,lib}/[!.]*", "src/lib/.hidden", false },
        { "src/{app,lib}/[!.]*", "src/other/x.js", false },
        { "{a,{b,c}}.h", "c.h", true },
        { "x.y", "xzy", false },
        { "a\\b", "a\\b", true },
        { "[\\]", "\\", true },
        { "[[]", "[", true },
        { "[^]]", "]", false }, // "^" negates as "!" does
        { "[^]]", "a", true },
        { "[^a]", "a", false },
        { "[a[\xCD\x90]", "[\xCD\x90", false }, // one character, whatever marks it carries
        { "[a[\xCD\x90]", "[", true },
        { "(a|b)+$^", "(a|b)+$^", true },
        { "*\xCC\x81", "x*\xCC\x81", false }, // a star with a combining accent is a literal character
        { "*\xCC\x81", "*\xCC\x81", true },
        { "caf\xC3\xA9/*", "caf\xC3\xA9/menu", true },
        // Named classes inside brackets, as ICU knows them (Unicode digits too).
        { "[[:digit:]].txt", "7.txt", true },
        { "[[:digit:]].txt", "\xD9\xA5.txt", true },
        { "[[:digit:]].txt", "d.txt", false },
        { "[![:digit:]_]*", "x1", true },
        { "[![:digit:]_]*", "_x", false },
        { "[[:alpha:][:digit:]]", "q", true },
        { "[:alpha:]", "h", true }, // a plain class of ":", "a", "l", …
        { "[:alpha:]", ":", true },
        { "[:alpha:]", "z", false },
        // A "]" first in a class is a member; a class never closed is text.
        { "[]]", "]", true },
        { "[!]]", "]", false },
        { "[!]]", "a", true },
        { "[]", "[]", true },
        { "[!]", "[!]", true },
        // A name is all of itself: no line end may follow it.
        { "*.txt", "a.txt\n", false },
        { "*.txt", "a.txt\r\n", false },
        { "**/x", "a\r\nb/x", true },
        { "**", "line\nbreak", true },
    };
    for (const auto& c : cases) {
        auto regex = Glob::regex(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        EXPECT_EQ(regex->matches(c.path), c.matches) << c.pattern << " against " << c.path;
    }
}

TEST(GlobPattern, MatcherAnswersAsTheExpressionDoes)
{
    const char* patterns[] = { "**/*.h", "*.txt", "src/{app,lib}/[!.]*", "?.md", "[a&&b]", "a\\b", "**", "x/**/y",
        "{,a}{b,}", "{a,{b,c}*}?", "[[:digit:]]?", "??", "*\r?", "[!/]*", "[]]", "[]a-]", "\x01""0[]]", "\xEF\xBF\xBD", "?\xCC\x81",
        "[a[\xCD\x90]t", "[]\xCC\x81x]", // class members carrying a combining mark
        // a prepended mark (U+0D4E) puts "[" or "]" second in its character,
        // here after an ill-formed sequence
        "[\xED\xA0\x80\xE0\xB5\x8E[:alpha:]]", "[\xE0\xB5\x8E]]x", "[\xE0\xB5\x8E&&[a]]",
        "[^]]", "[^a]*" };
    const char* paths[] = { "a.h", "d/e/f.h", "a.txt", "d/a.txt", "src/app/x.js", "src/lib/.x", "a.md", "&", "a\\b",
        "x/y", "x/1/2/y", "caf\xC3\xA9.h", "new\nline.h", "d/\xE9.txt", "", "ab", "b", "cz1", "1\r\n", "\r\n",
        "\xE9", "\xF0\x9F\x98", "\xC3\xA9\xCC\x81", "/", "[t", "\xCD\x90t", "]", "x", "\xCC\x81", "]x", "\xE0\xB5\x8E",
        "\xE0\xB5\x8E[", "a]", "\xED\xA0\x80" };
    expectMatcherAgreesWithExpression(patterns, paths);
    EXPECT_FALSE(Glob::matcher("{a,b"));
}

TEST(GlobPattern, CommonShapesAnswerAsTheExpressionDoes)
{
    // Literal prefixes, "**/", a leading "*" and literal suffixes, alone and
    // together; non-ASCII literals and other pieces go through the automaton.
    const char* patterns[] = { "**/*.h", "*.h", "**/Makefile", "Makefile", "src/**/*.ts", "src/*.ts", "src/**/x",
        "**/", "**/*", "*", "", "a/b.c", "**/.h", "*\r\n", "**/caf\xC3\xA9", "*\xC3\xA9", "src/**/*.t?", "src/*/*.ts",
        "**/*.{h,c}", "*/", "x/**", "**/a/*.h",
        // answered without ICU, so what ICU reads as syntax must stay literal
        "**/*.(h)", "*[", "*}", "a|b/**/*$", "*\\E+", "\\Q**/^*" };
    const char* paths[] = { "a.h", "h", ".h", "x.h.h", "d/e/f.h", "d/e/f.hh", "d.h/e", "d/.h", "Makefile", "x/Makefile",
        "xMakefile", "Makefile/x", "src/a.ts", "src/x/y/a.ts", "srca.ts", "src/", "src/.ts", "x/src/a.ts", "src/x",
        "src/a/x", "", "/", "a/", "a//b.h", "a/b.c", "a/b/b.c", "\xE9.h", "\xE9/\xE9.h", "d/\xE2\x82.h", "\xE2\x82.ts",
        "src/\xF0\x9F.ts", "a\r\n", "a\n.h", "a.h\n", "caf\xC3\xA9", "d/caf\xC3\xA9", "caf\xE9", "d/caf\xC3\xA9\xCC\x81",
        "a/x.h", "b/a/x.h", "x/y", "d/x.(h)", "x.h)", "a[", "}", "a|b/c/x$", "a\\E+", "\\Q/^x", "\\Q^" };
    expectMatcherAgreesWithExpression(patterns, paths);
    // A NUL inside a path is a character like any other.
    auto matcher = Glob::matcher("**/*.h");
    EXPECT_TRUE(matcher->matches(std::string_view("a\0b/c\0.h", 8)));
    EXPECT_FALSE(matcher->matches(std::string_view("a.h\0", 4)));
}

TEST(GlobPattern, UnclosedGroupsAndBrokenClassesDoNotCompile)
{
    for (const char* pattern : { "{a,b", "src/{x", "[[:nothing:]]", "[z-a]" }) {
        EXPECT_FALSE(Glob::regex(pattern)) << pattern;
        EXPECT_FALSE(Glob::matcher(pattern)) << pattern;
    }
}

TEST(GlobPattern, TranslationIsAnchored)
{
    EXPECT_EQ(Glob::translated("*.txt"), "^[^/]*\\.txt\\z");
    EXPECT_EQ(Glob::translated("**/x"), "^(?:[\\x{0}-\\x{10FFFF}]*/)?x\\z");
    EXPECT_EQ(Glob::translated("{a,b}"), "^(?:a|b)\\z");
    EXPECT_EQ(Glob::translated("[![:digit:]{]"), "^[^[:digit:]\\{]\\z");
}

TEST(GlobPattern, RepeatedFolderWildcardsStayLinear)
{
    // ICU backtracks for minutes over these; the automaton reads each
    // character once per live state.
    std::string pattern;
    for (int i = 0; i < 12; ++i)
        pattern += "**/";
    pattern += "*\xC3\xA9*x";
    std::string path;
    for (int i = 0; i < 30; ++i)
        path += "\xC3\xA9/";
    auto matcher = Glob::matcher(pattern);
    ASSERT_TRUE(matcher);
    EXPECT_FALSE(matcher->matches(path + "y"));
    EXPECT_TRUE(matcher->matches(path + "\xC3\xA9x"));
    std::string longPath(200000, 'a');
    EXPECT_FALSE(Glob::matcher("*a*a*a*a*a*a*a*a*a*b")->matches(longPath));
}

TEST(GlobPattern, DialectsDifferOnlyWhereTheirSyntaxDoes)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool files;
        bool pathRule;
    };
    const Case cases[] = {
        // What both read alike.
        { "**/*.h", "a/b/c.h", true, true },
        { "**/*.h", "c.h", true, true },
        { "a/**", "a/b/c", true, true },
        { "a/*", "a/b/c", false, false },
        { "?.h", "/.h", false, false },
        { "x.y", "xzy", false, false },
        // Alternatives and classes are syntax to the tools, literal text to a rule.
        { "{a,b}.h", "a.h", true, false },
        { "{a,b}.h", "{a,b}.h", false, true },
        { "[ab].h", "b.h", true, false },
        { "[ab].h", "[ab].h", false, true },
        { "[!x]", "y", true, false },
        // A rule reads bytes: a star before a combining mark is still a star.
        { "*\xCC\x81", "x\xCC\x81", false, true },
        { "*\xCC\x81", "*\xCC\x81", true, true },
    };
    for (const auto& [pattern, path, files, pathRule] : cases) {
        auto tool = Glob::regex(pattern);
        ASSERT_TRUE(tool) << pattern;
        EXPECT_EQ(tool->matches(path), files) << pattern << " against " << path;
        EXPECT_EQ(Glob::matcher(pattern)->matches(path), files) << pattern << " against " << path;
        Regex rule("^" + Glob::expression(pattern, Glob::Dialect::pathRule) + "\\z", Regex::dotMatchesLineSeparators);
        EXPECT_EQ(rule.matches(path), pathRule) << pattern << " against " << path;
    }
}

TEST(GlobPattern, OneMatcherAnswersAsTheExpressionOverManyPaths)
{
    // "an a ten characters before the end": the sets of live states the
    // matcher meets number in the thousands, past what it keeps, so it must
    // forget them and go on giving the same answers.
    const char* pattern = "*a??????????";
    auto regex = Glob::regex(pattern);
    auto matcher = Glob::matcher(pattern);
    ASSERT_TRUE(regex && matcher);
    int matched = 0;
    for (unsigned bits = 0; bits < (1U << 12); ++bits) {
        std::string path;
        for (int i = 0; i < 12; ++i)
            path += (bits >> i) & 1U ? "a" : (i % 5 == 0 ? "\xC3\xA9" : "b");
        bool expected = regex->matches(path);
        matched += expected;
        ASSERT_EQ(matcher->matches(path), expected) << path;
    }
    EXPECT_GT(matched, 0);
}
