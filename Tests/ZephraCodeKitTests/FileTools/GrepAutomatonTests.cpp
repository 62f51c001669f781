#include "ZephraCodeKit/Search/GrepAutomaton.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include <unicode/regex.h>

using namespace zephra;

namespace {

// Random expressions of the supported subset, built from small pieces so
// that edge cases (empty matches, anchors in odd places, boundaries next to
// line ends) come up often.
class PatternMaker {
public:
    explicit PatternMaker(unsigned seed, std::vector<std::string> extraAtoms = {})
        : m_random(seed)
        , m_atoms(atoms())
    {
        m_atoms.insert(m_atoms.end(), extraAtoms.begin(), extraAtoms.end());
    }

    std::string make(int depth = 0)
    {
        int choice = static_cast<int>(m_random() % (depth > 2 ? 3 : 6));
        std::string result;
        switch (choice) {
        case 0:
        case 1:
        case 2:
            result = pick(m_atoms);
            break;
        case 3:
            result = make(depth + 1) + make(depth + 1);
            break;
        case 4:
            result = "(?:" + make(depth + 1) + "|" + make(depth + 1) + ")";
            break;
        case 5:
            result = "(" + make(depth + 1) + ")";
            break;
        }
        // Concatenations and multi-character atoms are grouped before a
        // quantifier, which would otherwise bind to their last piece.
        bool single = choice >= 4 || (choice <= 2 && (result.size() == 1 || result[0] == '[' || result[0] == '\\'));
        if (!isAssertion(result) && m_random() % 3 == 0)
            result = (single ? result : "(?:" + result + ")") + pick(quantifiers());
        return result;
    }

private:
    static const std::vector<std::string>& atoms()
    {
        static const std::vector<std::string> list { "a", "A", "b", "_", "1", " ", ".", "\\w", "\\W", "\\d", "\\D",
            "\\s", "\\S", "\\h", "\\v", "[ab]", "[^a]", "[a-c]", "[-a]", "[]a]", "[^]b]", "\\.", "\\-", "\\t", "\\r",
            "\\x41", "[\\w-]", "[a-c-e]", "\\u0062", "\\0141", "[\\d\\s]", "[^\\W]", "^", "$", "\\b", "\\B", "ab",
            "Ab", "a b", "[.]", "\\x{5F}", "-" };
        return list;
    }
    static const std::vector<std::string>& quantifiers()
    {
        static const std::vector<std::string> list { "*", "+", "?", "{2}", "{1,3}", "{0,2}", "{2,}", "*?", "{0}" };
        return list;
    }
    static bool isAssertion(const std::string& piece) { return piece == "^" || piece == "$" || piece == "\\b" || piece == "\\B"; }
    const std::string& pick(const std::vector<std::string>& list) { return list[m_random() % list.size()]; }

    std::mt19937 m_random;
    std::vector<std::string> m_atoms;
};

// ICU itself, given a time limit, since nested empty loops can make it
// backtrack for ever: nothing when it gave up (time or stack ran out).
class Oracle {
public:
    Oracle(const std::string& pattern, bool caseInsensitive)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where {};
        m_pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
            caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
        if (U_FAILURE(status))
            m_pattern.reset();
    }
    bool compiles() const { return m_pattern != nullptr; }
    std::optional<bool> matches(const std::string& line) const
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
        std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(text, status));
        matcher->setTimeLimit(200, status);
        bool found = matcher->find(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return found;
    }

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

std::string randomLine(std::mt19937& random, const std::string& alphabet = "aAbBcde_1 -]\t\r\x0b\x0c.\x01z")
{
    std::string line;
    std::size_t length = random() % 9;
    for (std::size_t i = 0; i < length; ++i)
        line += alphabet[random() % alphabet.size()];
    return line;
}

} // namespace

TEST(GrepAutomaton, DecidesASCIILinesAsICUDoes)
{
    PatternMaker maker(11);
    std::mt19937 random(5);
    std::vector<std::string> lines;
    for (int i = 0; i < 80; ++i)
        lines.push_back(randomLine(random));
    lines.push_back("");
    lines.push_back("a\r");
    lines.push_back("ab\x0b");
    for (int i = 0; i < 600; ++i) {
        std::string pattern = maker.make();
        for (bool caseInsensitive : { false, true }) {
            Oracle oracle(pattern, caseInsensitive);
            if (!oracle.compiles())
                continue;
            auto automaton = GrepAutomaton::compile(pattern, caseInsensitive);
            // Patterns that may put "\b" and "\B" at one position go to ICU.
            bool bothBoundaries = pattern.find("\\b") != std::string::npos && pattern.find("\\B") != std::string::npos;
            ASSERT_TRUE(automaton || bothBoundaries) << pattern;
            if (!automaton)
                continue;
            GrepAutomaton::Cache cache;
            for (const auto& line : lines) {
                auto expected = oracle.matches(line);
                if (!expected)
                    continue;
                auto decided = automaton->matches(line, cache);
                ASSERT_TRUE(decided.has_value());
                ASSERT_EQ(*decided, *expected)
                    << "pattern " << pattern << (caseInsensitive ? " -i" : "") << " line [" << line << "]";
            }
        }
    }
}

// POSIX classes in brackets ("[:digit:]") are ICU sets, not the letters
// ":digt": whatever the automaton takes must agree with ICU on them.
TEST(GrepAutomaton, AgreesWithICUOnPOSIXClassesInBrackets)
{
    PatternMaker maker(17, { "[:digit:]", "[:alpha:]", "[:^digit:]", "[^:digit:]", "[:space:]", "[a:]", "[:]",
                               "[:a]", "[:a-c:]", "[x:digit:]", "[^:]", "[\\:digit:]", ":", "[[:digit:]]" });
    std::mt19937 random(23);
    std::vector<std::string> lines { "", "1", "d", ":", "digit", "a1:", " " };
    for (int i = 0; i < 60; ++i)
        lines.push_back(randomLine(random, "ad1:gitx -_A"));
    int decidedPatterns = 0;
    for (int i = 0; i < 800; ++i) {
        std::string pattern = maker.make();
        for (bool caseInsensitive : { false, true }) {
            Oracle oracle(pattern, caseInsensitive);
            if (!oracle.compiles())
                continue;
            auto automaton = GrepAutomaton::compile(pattern, caseInsensitive);
            if (!automaton)
                continue; // left to ICU, which is right by definition
            ++decidedPatterns;
            GrepAutomaton::Cache cache;
            for (const auto& line : lines) {
                auto expected = oracle.matches(line);
                if (!expected)
                    continue;
                auto decided = automaton->matches(line, cache);
                ASSERT_TRUE(decided.has_value());
                ASSERT_EQ(*decided, *expected)
                    << "pattern " << pattern << (caseInsensitive ? " -i" : "") << " line [" << line << "]";
            }
        }
    }
    EXPECT_GT(decidedPatterns, 400); // most patterns are still the automaton's
}

TEST(GrepAutomaton, LeavesOtherPatternsAndLinesToICU)
{
    for (const char* pattern : { "(a)\\1", "(?=a)b", "(?!a)", "\\p{L}", "caf\xC3\xA9", "a*+", "[[:alpha:]]", "[a&&b]",
             "(?i)a", "\\Qa\\E", "\\A", "\\z", "\\X", "\\cA", "[a--b]", "\\N{SPACE}", "(?>a)", "a{2000}",
             "\\B\\b", "x|\\b\\B", "(\\b)?\\B" })
        EXPECT_FALSE(GrepAutomaton::compile(pattern, false)) << pattern;
    auto automaton = GrepAutomaton::compile("a", false);
    ASSERT_TRUE(automaton);
    GrepAutomaton::Cache cache;
    EXPECT_FALSE(automaton->matches("x\xC3\xA9", cache).has_value());
    EXPECT_FALSE(automaton->matches("a\xC3\xA9", cache).has_value());
    EXPECT_EQ(automaton->matches("xa", cache), true);
}
