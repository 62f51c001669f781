#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace zephra;

namespace {

// Byte-exact spellings, so the tests do not depend on how an editor stores "é".
const std::string eAcute = "\xC3\xA9";              // U+00E9
const std::string eCombining = "e\xCC\x81";         // e + U+0301
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // man ZWJ woman ZWJ girl
const std::string flagBR = "\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7";
const std::string replacement = "\xEF\xBF\xBD";
const std::string kelvin = "\xE2\x84\xAA";    // U+212A, canonically "K"
const std::string angstrom = "\xE2\x84\xAB";  // U+212B, canonically U+00C5
const std::string aRing = "\xC3\x85";         // U+00C5
const std::string nbsp = "\xC2\xA0";          // U+00A0
const std::string ideographicSpace = "\xE3\x80\x80"; // U+3000

TEST(Text, ValidatesUTF8)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        { "", true },
        { "plain ascii long enough for the word loop", true },
        { eAcute + family, true },
        { "\xF4\x8F\xBF\xBF", true },  // U+10FFFF
        { "\xFF", false },
        { "abc\xC3", false },          // truncated at the end
        { "\xC0\xAF", false },         // overlong "/"
        { "\xE0\x80\xAF", false },     // overlong three-byte form
        { "\xED\xA0\x80", false },     // surrogate U+D800
        { "\xF4\x90\x80\x80", false }, // beyond U+10FFFF
        { "\x80", false },             // lone continuation
        { "12345678\xE2\x82", false }, // invalid after a full ASCII word
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8::isValid(c.bytes), c.valid) << c.bytes;
}

TEST(Text, LossyDecodingReplacesEachMaximalSubpart)
{
    const std::string r = replacement;
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "valid " + eAcute, "valid " + eAcute },
        { "a\xFF" "b", "a" + r + "b" },
        { "\xE2\x82" "a", r + "a" },       // truncated sequence: one replacement
        { "\xF0\x80\x80", r + r + r },     // F0 80 is not a prefix of any scalar
        { "\xED\xA0\x80", r + r + r },     // surrogates
        { "\xC0\xAF", r + r },
        { "abc\xF0\x9F\x98", "abc" + r },  // truncated emoji at the end
        // The example of the Unicode Standard, table 3-8.
        { "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d" },
    };
    for (const Case& c : cases) {
        std::string decoded = utf8::decodeLossy(c.bytes);
        EXPECT_EQ(decoded, c.expected);
        EXPECT_TRUE(utf8::isValid(decoded));
    }
}

TEST(Text, CountsGraphemeClusters)
{
    struct Case {
        std::string text;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        { "", 0 },
        { "abc", 3 },
        { eAcute, 1 },
        { eCombining, 1 },
        { "a\xCC\x81\xCC\xA3", 1 }, // two marks on one letter
        { family, 1 },
        { flagBR + flagBR, 2 },
        { "\r\n", 1 },
        { "a\r\nb", 3 },
        { "\n\r", 2 },
        { "x" + family + "y", 3 },
        { "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1 }, // Hangul L V T jamo
        { "\xFF\xFE", 2 },                             // each bad byte stands alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::graphemeCount(c.text), c.count) << c.text;
}

// Text below U+0300 is counted without ICU; a tab and a CJK ideograph after
// it send the same text through ICU, which must find two clusters more.
TEST(Text, CountsLatinTextAsICUDoes)
{
    const std::vector<std::string> pieces { "a", " ", "\r", "\n", "\t", "\xC3\xA9" /* é */,
        "\xC2\xA9" /* © */, "\xC2\xAD" /* soft hyphen */, "\xCB\xBF" /* U+02FF */, "\xC2\x85" /* NEL */,
        "\x7F" };
    std::uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int length = round % 13;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += pieces[(state >> 16) % pieces.size()];
        }
        EXPECT_EQ(text::graphemeCount(text) + 2, text::graphemeCount(text + "\t\xE4\xB8\x80")) << text;
    }
    EXPECT_EQ(text::graphemeCount("caf\xC3\xA9\r\n\xC2\xA9"), 6u);
    EXPECT_EQ(text::graphemeCount("e\xCC\x81"), 1u); // U+0301 joins: left to ICU
}

TEST(Text, TakesGraphemePrefixes)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "abc", 0, "" },
        { "abc", 2, "ab" },
        { "abc", 10, "abc" },
        { "a\r\nb", 2, "a\r\n" },
        { "\r\n", 1, "\r\n" },
        { eCombining + "x", 1, eCombining },
        { "ab\xCC\x81" "c", 2, "ab\xCC\x81" }, // the mark belongs to the ASCII letter before it
        { "ab\xCC\x81", 1, "a" },
        { family + "x", 1, family },
        { flagBR + flagBR, 1, flagBR },
        { "x" + eAcute, 5, "x" + eAcute },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::graphemePrefix(c.text, c.count), c.expected) << c.text << " / " << c.count;
}

TEST(Text, TakesGraphemeSuffixes)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "abc", 0, "" },
        { "abc", 2, "bc" },
        { "ab", 5, "ab" },
        { "a\r\n", 1, "\r\n" },
        { "x" + eCombining, 1, eCombining },
        { "x" + family, 1, family },
        { "y" + flagBR + flagBR, 2, flagBR + flagBR },
        { eAcute + "\r\n", 2, eAcute + "\r\n" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::graphemeSuffix(c.text, c.count), c.expected) << c.text << " / " << c.count;
}

TEST(Text, NormalizesToNFCAndNFD)
{
    EXPECT_EQ(text::nfc(eCombining), eAcute);
    EXPECT_EQ(text::nfd(eAcute), eCombining);
    EXPECT_EQ(text::nfc(kelvin), "K");
    EXPECT_EQ(text::nfc("plain"), "plain");
    EXPECT_TRUE(text::isNFC(eAcute));
    EXPECT_TRUE(text::isNFC(""));
    EXPECT_FALSE(text::isNFC(eCombining));
    EXPECT_FALSE(text::isNFC("abc" + eCombining)); // the mark composes with the ASCII letter
    EXPECT_FALSE(text::isNFC("\xFF"));
}

TEST(Text, CanonicalEquivalenceAndHash)
{
    struct Case {
        std::string a;
        std::string b;
        bool equivalent;
    };
    const std::vector<Case> cases = {
        { eAcute, eCombining, true },
        { "caf" + eAcute, "caf" + eCombining, true },
        { angstrom, aRing, true },
        { kelvin, "K", true },
        { "a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81", true }, // marks of different classes reorder
        { "", "", true },
        { "e", eAcute, false },
        { "abc", "abd", false },
        { eAcute, "\xC3\xA8", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::canonicallyEquivalent(c.a, c.b), c.equivalent) << c.a << " / " << c.b;
        EXPECT_EQ(text::canonicallyEquivalent(c.b, c.a), c.equivalent) << c.b << " / " << c.a;
        if (c.equivalent) {
            EXPECT_EQ(text::canonicalHash(c.a), text::canonicalHash(c.b)) << c.a << " / " << c.b;
        }
    }
}

TEST(Text, ClassifiesWhiteSpace)
{
    struct Case {
        char32_t scalar;
        bool whitespaceOrNewline;
        bool whitespace;
    };
    const std::vector<Case> cases = {
        { U' ', true, true },
        { U'\t', true, true },
        { 0x00A0, true, true },
        { 0x1680, true, true },
        { 0x2003, true, true },
        { 0x202F, true, true },
        { 0x3000, true, true },
        { U'\n', true, false },
        { U'\r', true, false },
        { 0x0B, true, false },
        { 0x0C, true, false },
        { 0x85, true, false },
        { 0x2028, true, false },
        { 0x2029, true, false },
        { U'a', false, false },
        { 0x200B, false, false }, // zero width space is a format character
        { 0xFEFF, false, false },
    };
    for (const Case& c : cases) {
        auto code = static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(text::isWhitespaceOrNewline(c.scalar), c.whitespaceOrNewline) << std::hex << code;
        EXPECT_EQ(text::isWhitespace(c.scalar), c.whitespace) << std::hex << code;
    }
}

TEST(Text, Trims)
{
    struct Case {
        std::string text;
        std::string all;       // trimmingWhitespaceAndNewlines
        std::string spacesTabs; // trimmingSpacesAndTabs
    };
    const std::vector<Case> cases = {
        { "", "", "" },
        { " \t\n", "", "\n" },
        { "  a b  ", "a b", "a b" },
        { nbsp + "x" + ideographicSpace, "x", nbsp + "x" + ideographicSpace },
        { "\r\n" + eAcute + " \t", eAcute, "\r\n" + eAcute },
        { "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x" },
        { " \xFF ", "\xFF", "\xFF" },
        { " \xE2\x80", "\xE2\x80", "\xE2\x80" }, // a cut-off sequence stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::trimmingWhitespaceAndNewlines(c.text), c.all) << c.text;
        EXPECT_EQ(text::trimmingSpacesAndTabs(c.text), c.spacesTabs) << c.text;
    }
}

TEST(Text, MapsCaseWithoutLocaleRules)
{
    EXPECT_EQ(text::lowercased("Hello WORLD"), "hello world");
    EXPECT_EQ(text::uppercased("Hello world"), "HELLO WORLD");
    EXPECT_EQ(text::lowercased("\xC3\x80\xC3\x89\xC3\x8E"), "\xC3\xA0\xC3\xA9\xC3\xAE"); // ÀÉÎ
    EXPECT_EQ(text::uppercased("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(text::uppercased("i"), "I"); // no Turkish dotted capital
    EXPECT_EQ(text::lowercased("\xC4\xB0"), "i\xCC\x87"); // U+0130 in the root locale
}

TEST(Text, ContainsIgnoringCaseAndAccents)
{
    struct Case {
        std::string haystack;
        std::string needle;
        bool contains;
    };
    const std::vector<Case> cases = {
        { "Espa\xC3\xA7o do app", "ESPACO", true },
        { "documenta\xC3\xA7\xC3\xA3o", "documentacao", true },
        { "documentacao", "documenta\xC3\xA7\xC3\xA3o", true },
        { "caf" + eCombining, "CAF" + eAcute, true },
        { "NOTION", "notion", true },
        { "Stra\xC3\x9F" "e", "STRASSE", true },
        { "stripe payments", "ripe p", true },
        { "abc", "abd", false },
        { "abc", "", false },
        { "", "a", false },
        { "a", "abc", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::containsIgnoringCaseAndAccents(c.haystack, c.needle), c.contains) << c.haystack << " / " << c.needle;
}

} // namespace

TEST(TextLines, PiecesAndTerminatedLines)
{
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Lines pieces;
        Lines terminated;
    };
    const Case cases[] = {
        { "", { "" }, {} },
        { "\n", { "", "" }, { "" } },
        { "a", { "a" }, { "a" } },
        { "a\n", { "a", "" }, { "a" } },
        { "a\n\nb", { "a", "", "b" }, { "a", "", "b" } },
        { "a\n\n", { "a", "", "" }, { "a", "" } },
        { "a\r\nb", { "a\r", "b" }, { "a\r", "b" } }, // line feeds only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zephra::text::splitAtLineFeeds(c.text), c.pieces) << c.text;
        EXPECT_EQ(zephra::text::lineFeedTerminatedLines(c.text), c.terminated) << c.text;
    }
}
