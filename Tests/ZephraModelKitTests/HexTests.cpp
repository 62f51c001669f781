#include "ZephraModelKit/Support/Hex.h"

#include <gtest/gtest.h>

namespace hex = zephra::hex;

namespace {

TEST(Hex, DigitsOfBothCasesAndNothingElse)
{
    const std::string digits = "0123456789abcdefABCDEF";
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        bool expected = digits.find(ch) != std::string::npos && c != 0;
        EXPECT_EQ(hex::isDigit(ch), expected) << c;
    }
    EXPECT_EQ(hex::digitValue('a'), 10);
    EXPECT_EQ(hex::digitValue('F'), 15);
    EXPECT_EQ(hex::digitValue('9'), 9);
    EXPECT_EQ(hex::digitValue('g'), -1);
}

TEST(Hex, EncodeAndDecodeRoundTripEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    std::string lower = hex::encode(all);
    std::string upper = hex::encode(all, hex::LetterCase::upper);
    EXPECT_EQ(lower.substr(0, 8), "00010203");
    EXPECT_EQ(lower.substr(lower.size() - 4), "feff");
    EXPECT_EQ(upper.substr(upper.size() - 4), "FEFF");
    EXPECT_EQ(hex::decode(lower), all);
    EXPECT_EQ(hex::decode(upper), all);
    EXPECT_EQ(hex::encode(std::string_view()), "");
}

TEST(Hex, DecodeAndParseRefuseMalformedText)
{
    for (std::string_view bad : { "a", "0g", "zz", " 0", "abc" })
        EXPECT_FALSE(hex::decode(bad).has_value()) << bad;
    EXPECT_EQ(hex::parseNumber("00e9"), 0xE9u);
    EXPECT_EQ(hex::parseNumber("FFFFFFFF"), 0xFFFFFFFFu);
    for (std::string_view bad : { "", "123456789", "12x", "-1" })
        EXPECT_FALSE(hex::parseNumber(bad).has_value()) << bad;
}

} // namespace
