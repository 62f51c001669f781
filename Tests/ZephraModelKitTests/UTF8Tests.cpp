#include "ZephraModelKit/Support/UTF8.h"

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <random>

namespace utf8 = zephra::utf8;

namespace {

TEST(UTF8, DecodeReportsScalarsAndMaximalSubparts)
{
    struct Case {
        std::string bytes;
        char32_t scalar;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        { "A", U'A', 1, true },
        { "\xC3\xA9", U'é', 2, true },
        { "\xE2\x82\xAC", U'€', 3, true },
        { "\xF0\x9F\x98\x80", U'😀', 4, true },
        { "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true },
        { "\xC0\x80", 0xFFFD, 1, false }, // overlong lead
        { "\xE0\x80\x80", 0xFFFD, 1, false }, // overlong three-byte form
        { "\xED\xA0\x80", 0xFFFD, 1, false }, // surrogate
        { "\xF4\x90\x80\x80", 0xFFFD, 1, false }, // above U+10FFFF
        { "\xF5\x80", 0xFFFD, 1, false },
        { "\x80", 0xFFFD, 1, false }, // lone continuation
        { "\xE2\x82", 0xFFFD, 2, false }, // cut short
        { "\xF0\x9F\x98" "A", 0xFFFD, 3, false },
    };
    for (const auto& c : cases) {
        auto decoded = utf8::decode(c.bytes, 0);
        EXPECT_EQ(decoded.scalar, c.scalar) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.valid, c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(UTF8, EncodeRoundTripsEveryKindOfScalarAndRefusesNonScalars)
{
    for (char32_t scalar : { 0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu }) {
        std::string bytes = utf8::encode(scalar);
        auto decoded = utf8::decode(bytes, 0);
        EXPECT_TRUE(decoded.valid) << std::hex << static_cast<unsigned>(scalar);
        EXPECT_EQ(decoded.scalar, scalar);
        EXPECT_EQ(decoded.length, bytes.size());
        std::size_t start = 99;
        EXPECT_EQ(utf8::decodeBefore("x" + bytes, bytes.size() + 1, start).scalar, scalar);
        EXPECT_EQ(start, 1u);
    }
    for (char32_t notScalar : { 0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu })
        EXPECT_EQ(utf8::encode(notScalar), "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(notScalar);
}

// A default view has no pointer at all; UBSan aborts on a memcpy from it.
TEST(UTF8, AnEmptyViewWithoutStorageIsValid)
{
    EXPECT_TRUE(utf8::isValid(std::string_view {}));
    EXPECT_EQ(utf8::decodeLossy(std::string_view {}), "");
}

// The lossy decoder must give what ICU gives, byte for byte, for any input:
// random strings over the bytes that matter at sequence boundaries.
TEST(UTF8, LossyDecodingAgreesWithICU)
{
    const unsigned char alphabet[] = { 'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                       0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF };
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (std::size_t i = length(random); i > 0; --i)
            bytes += static_cast<char>(alphabet[pick(random)]);
        std::string expected;
        icu::UnicodeString::fromUTF8(bytes).toUTF8String(expected);
        ASSERT_EQ(utf8::decodeLossy(bytes), expected) << testing::PrintToString(bytes);
        ASSERT_EQ(utf8::isValid(bytes), expected == bytes) << testing::PrintToString(bytes);
    }
}

// The validator works a block at a time and gathers short texts and the last
// block specially; it must equal decoding scalar by scalar wherever a
// sequence falls against those edges.
TEST(UTF8, ValidationAgreesWithDecodingAtEveryLengthAndPlace)
{
    auto decodesWhole = [](std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            auto decoded = utf8::decode(bytes, at);
            if (!decoded.valid)
                return false;
            at += decoded.length;
        }
        return true;
    };
    // Every pair of bytes, and pairs followed by continuations, after ASCII
    // runs that put them at each edge of a 32-byte block and of the short cases.
    for (std::size_t lead : { 0u, 1u, 6u, 7u, 13u, 14u, 15u, 28u, 29u, 30u, 31u, 32u, 61u, 62u, 63u, 64u, 93u }) {
        for (int first = 0x80; first < 0x100; ++first) {
            for (int second = 0; second < 0x100; second += (second < 0x7F ? 0x3F : 1)) {
                std::string bytes(lead, 'a');
                bytes += static_cast<char>(first);
                bytes += static_cast<char>(second);
                for (int more = 0; more < 3; ++more) {
                    ASSERT_EQ(utf8::isValid(bytes), decodesWhole(bytes)) << testing::PrintToString(bytes);
                    bytes += '\x80';
                }
            }
        }
    }
    const std::string_view pieces[] = { "a", "\xC3\xA9", "\xE6\xB5\x8B", "\xF0\x9F\x9A\x80", "\x80", "\xC3", "\xE6\xB5",
        "\xF0\x9F\x9A", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xEF\xBF\xBF" };
    std::mt19937 random(20261217);
    for (int round = 0; round < 200000; ++round) {
        std::string bytes;
        // Mostly valid pieces, so that a fault lies anywhere in a long text.
        bool clean = random() % 2;
        for (std::size_t i = random() % 48; i > 0; --i)
            bytes += pieces[random() % (clean ? 4 : 12)];
        if (clean && random() % 4 == 0)
            bytes.insert(random() % (bytes.size() + 1), pieces[4 + random() % 8]);
        ASSERT_EQ(utf8::isValid(bytes), decodesWhole(bytes)) << testing::PrintToString(bytes);
    }
}

TEST(UTF8, IncompleteSuffixIsOnlyAStartThatCanStillComplete)
{
    const std::pair<std::string, std::size_t> cases[] = {
        { "", 0 },
        { "abc", 0 },
        { "\xC3", 1 },
        { "a\xC3", 1 },
        { "\xE2\x82", 2 },
        { "\xF0\x9F\x98", 3 },
        { "\xF0\x9F", 2 },
        { "\xC3\xA9", 0 }, // complete
        { "\xE2\x82\xAC", 0 },
        { "\xF0\x9F\x98\x80", 0 },
        { "\x80", 0 }, // no lead before it
        { "\x80\x80\x80", 0 },
        { "\xED\xA0", 0 }, // a surrogate never completes
        { "\xF4\x90", 0 },
        { "\xE0\x80", 0 },
        { "\xC0", 0 },
        { "\xF5", 0 },
        { "\xE2\x82\xAC\xE2", 1 },
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(utf8::incompleteSuffixLength(bytes), expected) << testing::PrintToString(bytes);
}

TEST(UTF8, PieceCheckerAgreesWithTheWholeTextWherePiecesCutSequences)
{
    const std::string_view parts[] = { "a", "\xC3\xA9", "\xE6\xB5\x8B", "\xF0\x9F\x9A\x80", "\x80", "\xC3", "\xE6\xB5",
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF" };
    std::mt19937 random(20261216);
    for (int round = 0; round < 100000; ++round) {
        std::string text;
        bool clean = random() % 2;
        for (std::size_t i = random() % 12; i > 0; --i)
            text += parts[random() % (clean ? 4 : 10)];
        // Cut anywhere, inside sequences too, into pieces of none to a few bytes.
        utf8::PieceChecker checker;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t size = std::min<std::size_t>(random() % 5, text.size() - at);
            checker.add(std::string_view(text).substr(at, size));
            at += size;
            // Nothing but a sequence the next piece may finish is left unchecked.
            std::string_view sofar = std::string_view(text).substr(0, at);
            ASSERT_EQ(checker.wellFormedSoFar(), utf8::isValid(sofar.substr(0, sofar.size() - utf8::incompleteSuffixLength(sofar))))
                << testing::PrintToString(text) << " at " << at;
        }
        ASSERT_EQ(checker.wellFormed(), utf8::isValid(text)) << testing::PrintToString(text);
    }
}

TEST(UTF8, ASCIIPrefixCrossesWordBoundaries)
{
    std::string text(20, 'a');
    EXPECT_EQ(utf8::asciiPrefixLength(text), 20u);
    EXPECT_TRUE(utf8::isASCII(text));
    for (std::size_t at : { 0u, 7u, 8u, 15u, 19u }) {
        std::string withHigh = text;
        withHigh[at] = '\xC3';
        EXPECT_EQ(utf8::asciiPrefixLength(withHigh), at);
    }
}

} // namespace
