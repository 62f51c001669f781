#include "ZephraModelKit/Support/Regex.h"

#include <gtest/gtest.h>

#include <thread>

using zephra::Regex;
using zephra::RegexError;
using zephra::RegexLimitError;
using Range = Regex::Range;

namespace zephra {
void PrintTo(const Regex::Range& range, std::ostream* out)
{
    *out << "{" << range.offset << ", " << range.length << "}";
}
} // namespace zephra

namespace {

std::vector<Range> rangesOf(const std::vector<Regex::Match>& matches)
{
    std::vector<Range> ranges;
    for (const auto& match : matches)
        ranges.push_back(match.range);
    return ranges;
}

} // namespace

TEST(Regex, FlagsChangeWhatMatches)
{
    struct Case {
        const char* pattern;
        unsigned flags;
        std::string_view text;
        std::optional<Range> expected;
    };
    const Case cases[] = {
        { "abc", Regex::none, "xABC", std::nullopt },
        { "abc", Regex::caseInsensitive, "xABC", Range { 1, 3 } },
        { "^b$", Regex::none, "a\nb\nc", std::nullopt },
        { "^b$", Regex::multiline, "a\nb\nc", Range { 2, 1 } },
        { "a.b", Regex::none, "a\nb", std::nullopt },
        { "a.b", Regex::dotMatchesLineSeparators, "a\nb", Range { 0, 3 } },
        { "a b  # a comment", Regex::allowCommentsAndWhitespace, "xab", Range { 1, 2 } },
        { "a.b", Regex::ignoreMetacharacters, "axb a.b", Range { 4, 3 } },
        { "a.b", Regex::none, "a\rb", std::nullopt },
        { "a.b", Regex::unixLineSeparators, "a\rb", Range { 0, 3 } },
        { "A.B", Regex::caseInsensitive | Regex::dotMatchesLineSeparators, "xa\nb", Range { 1, 3 } },
    };
    for (const auto& c : cases) {
        auto match = Regex(c.pattern, c.flags).firstMatch(c.text);
        ASSERT_EQ(match.has_value(), c.expected.has_value()) << c.pattern << " flags " << c.flags;
        if (match) {
            EXPECT_EQ(match->range, *c.expected) << c.pattern;
        }
    }
}

TEST(Regex, PlatformOptionNumbersMapToFlags)
{
    EXPECT_EQ(Regex::flagsFromPlatformOptions(0), Regex::none);
    EXPECT_EQ(Regex::flagsFromPlatformOptions(16), Regex::multiline);
    EXPECT_EQ(Regex::flagsFromPlatformOptions(1 | 8), Regex::caseInsensitive | Regex::dotMatchesLineSeparators);
    EXPECT_EQ(Regex::flagsFromPlatformOptions(2 | 4 | 32 | 64),
        Regex::allowCommentsAndWhitespace | Regex::ignoreMetacharacters | Regex::unixLineSeparators | Regex::unicodeWordBoundaries);
}

TEST(Regex, InvalidPatternNamesTheICUError)
{
    struct Case {
        const char* pattern;
        const char* error;
    };
    const Case cases[] = {
        { "(", "U_REGEX_MISMATCHED_PAREN" },
        { "[a", "U_REGEX_MISSING_CLOSE_BRACKET" },
        { "*a", "U_REGEX_RULE_SYNTAX" },
        { "a{2,1}", "U_REGEX_MAX_LT_MIN" },
    };
    for (const auto& c : cases) {
        try {
            Regex regex(c.pattern);
            ADD_FAILURE() << c.pattern << " compiled";
        } catch (const RegexError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.pattern;
        }
    }
    EXPECT_NO_THROW(Regex("(", Regex::ignoreMetacharacters));
}

TEST(Regex, OffsetsAreUTF8ByteOffsets)
{
    std::string text = "café 😀 au lait";
    auto match = Regex("(😀) (au)").firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range, (Range { 6, 7 }));
    ASSERT_EQ(match->groups.size(), 2u);
    EXPECT_EQ(match->groups[0], (Range { 6, 4 }));
    EXPECT_EQ(match->groups[1], (Range { 11, 2 }));

    // One character, two bytes, matched by ".".
    EXPECT_EQ(Regex("f.").firstMatch(text)->range, (Range { 2, 3 }));
    EXPECT_EQ(Regex("É", Regex::caseInsensitive).firstMatch(text)->range, (Range { 3, 2 }));
}

TEST(Regex, InvalidUTF8DoesNotShiftOffsets)
{
    std::string text = "\xff\xfe" "ab\xc3";
    EXPECT_EQ(Regex("ab").firstMatch(text)->range, (Range { 2, 2 }));
}

TEST(Regex, GroupsThatTookNoPartAreAbsent)
{
    auto match = Regex("(a)|(b)(c)?").firstMatch("xb");
    ASSERT_TRUE(match);
    ASSERT_EQ(match->groups.size(), 3u);
    EXPECT_FALSE(match->groups[0]);
    EXPECT_EQ(match->groups[1], (Range { 1, 1 }));
    EXPECT_FALSE(match->groups[2]);

    // An empty group that did take part is present with length zero.
    auto empty = Regex("a()b").firstMatch("ab");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->groups[0], (Range { 1, 0 }));
    EXPECT_EQ(Regex("(a)(?:b)(?<name>c)").captureGroupCount(), 2u);
}

TEST(Regex, FirstMatchFromAnOffsetStillSeesTheTextBefore)
{
    EXPECT_EQ(Regex("a").firstMatch("aXa", 1)->range, (Range { 2, 1 }));
    EXPECT_EQ(Regex("(?<=x)a").firstMatch("xa", 1)->range, (Range { 1, 1 }));
    EXPECT_FALSE(Regex("^a").firstMatch("aa", 1));
    EXPECT_EQ(Regex("$").firstMatch("ab", 2)->range, (Range { 2, 0 }));
    EXPECT_FALSE(Regex("a").firstMatch("a", 2));
    EXPECT_FALSE(Regex("z").matches("abc"));
    EXPECT_TRUE(Regex("b").matches("abc"));
}

TEST(Regex, AllMatchesStepPastEmptyMatches)
{
    struct Case {
        const char* pattern;
        std::string_view text;
        std::vector<Range> expected;
    };
    const Case cases[] = {
        { "x*", "xxa", { { 0, 2 }, { 2, 0 }, { 3, 0 } } },
        { "x*", "é", { { 0, 0 }, { 2, 0 } } },
        { "\\b", "ab cd", { { 0, 0 }, { 2, 0 }, { 3, 0 }, { 5, 0 } } },
        { "", "", { { 0, 0 } } },
        { "aa", "aaaaa", { { 0, 2 }, { 2, 2 } } },
        { "(?m)^", "a\nb\n", { { 0, 0 }, { 2, 0 } } },
        { "q", "abc", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangesOf(Regex(c.pattern).allMatches(c.text)), c.expected) << c.pattern << " in " << c.text;
}

TEST(Regex, ReplacingAllExpandsTemplates)
{
    struct Case {
        const char* pattern;
        unsigned flags;
        std::string_view text;
        std::string_view replacement;
        std::string_view expected;
    };
    const Case cases[] = {
        { "(\\w+)@(\\w+)", Regex::none, "me@host, you@there", "$2 at $1", "host at me, there at you" },
        { "a", Regex::none, "bab", "\\$1", "b$1b" },
        { "a", Regex::none, "bab", "\\\\", "b\\b" },
        { "a", Regex::none, "bab", "\\n", "bnb" },
        { "(a)", Regex::none, "bab", "$10", "ba0b" }, // only as many digits as name a group
        { "(a)|(b)", Regex::none, "ab", "[$2]", "[][b]" },
        { "x*", Regex::none, "abc", "-", "-a-b-c-" },
        { "(?<letter>o)", Regex::none, "foo", "${letter}0", "fo0o0" },
        { "a", Regex::none, "a", "\\u00e9\\U0001F600", "é😀" },
        { "b+", Regex::none, "abbbc", "<$0>", "a<bbb>c" },
        { "é", Regex::none, "café é\xff", "e", "cafe e\xff" },
        { "<br\\s*/?>", Regex::caseInsensitive, "a<BR/>b<br>c", "\n", "a\nb\nc" },
        { "z", Regex::none, "abc", "$9", "abc" }, // a template is only read when something matches
        { "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", Regex::none, "abcdefghijk", "$11$1", "ka" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Regex(c.pattern, c.flags).replacingAll(c.text, c.replacement), c.expected)
            << c.pattern << " with " << c.replacement;
}

TEST(Regex, BadTemplatesNameTheICUError)
{
    struct Case {
        const char* pattern;
        const char* replacement;
        const char* error;
    };
    const Case cases[] = {
        { "(a)", "$x", "U_REGEX_INVALID_CAPTURE_GROUP_NAME" },
        { "(a)", "cost: $", "U_REGEX_INVALID_CAPTURE_GROUP_NAME" },
        { "(a)", "$2", "U_INDEX_OUTOFBOUNDS_ERROR" },
        { "(?<n>a)", "${m}", "U_REGEX_INVALID_CAPTURE_GROUP_NAME" },
        { "(?<n>a)", "${n", "U_REGEX_INVALID_CAPTURE_GROUP_NAME" },
    };
    for (const auto& c : cases) {
        try {
            Regex(c.pattern).replacingAll("a", c.replacement);
            ADD_FAILURE() << c.replacement << " was accepted";
        } catch (const RegexError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.replacement;
        }
    }
}

TEST(Regex, EscapedTextMatchesItselfOnly)
{
    EXPECT_EQ(Regex::escapedPattern("a.b*c"), "a\\.b\\*c");
    EXPECT_EQ(Regex::escapedTemplate("$1 \\n"), "\\$1 \\\\n");
    const std::string_view literals[] = {
        "file.txt", "a+b?(c)[d]{e}^f$g|h\\i/j", "C:\\path\\*.*", "(?i)x", "é.😀",
        "\\Qquoted\\E", "a-b#c d",
    };
    for (auto literal : literals) {
        Regex regex(Regex::escapedPattern(literal));
        std::string text = "<" + std::string(literal) + ">";
        auto match = regex.firstMatch(text);
        ASSERT_TRUE(match) << literal;
        EXPECT_EQ(match->range, (Range { 1, literal.size() })) << literal;
        EXPECT_EQ(Regex("x").replacingAll("x", Regex::escapedTemplate(literal)), literal);
    }
    EXPECT_FALSE(Regex(Regex::escapedPattern("a.c")).matches("abc"));
}

TEST(Regex, OneCompiledExpressionServesManyThreads)
{
    Regex regex("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string text = "id " + std::to_string(t) + "-" + std::to_string(i);
                auto match = regex.firstMatch(text);
                std::size_t secondLength = std::to_string(i).size();
                if (!match || match->groups[1]->length != secondLength
                    || regex.replacingAll(text, "$2") != "id " + std::to_string(i))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Regex, MovedExpressionKeepsWorking)
{
    Regex first("b");
    Regex second = std::move(first);
    EXPECT_TRUE(second.matches("abc"));
    Regex third("z");
    third = std::move(second);
    EXPECT_EQ(third.firstMatch("abc")->range, (Range { 1, 1 }));
}

TEST(Regex, SearchesPastTheLimitsAreUnknownNotNoMatch)
{
    // Exponential backtracking runs into the time limit, an empty loop over a
    // long text into the stack limit; both say so instead of "no match".
    Regex exponential("(a+)+b");
    std::string as(40, 'a');
    EXPECT_THROW(exponential.firstMatch(as), RegexLimitError);
    EXPECT_THROW(exponential.allMatches(as), RegexLimitError);
    EXPECT_THROW(exponential.replacingAll(as, "x"), RegexLimitError);
    EXPECT_THROW(Regex("^*+").firstMatch(std::string(1 << 20, 'x')), RegexLimitError);
    // The matcher that gave up serves the next search as usual.
    EXPECT_TRUE(exponential.matches("aaab"));
    EXPECT_FALSE(exponential.matches("aaa"));
}
