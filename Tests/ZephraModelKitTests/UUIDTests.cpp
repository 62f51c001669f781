/*
 * Checks the UUID value type: random generation, the upper- and lower-case text forms, strict
 * parsing, and hashing and ordering that agree with equality. Random values come alternately from
 * UUID::random and from the source defaultUUIDSource returns, and UUIDHash lets them go into an
 * unordered_set to count repeats.
 */
#include "ZephraModelKit/Support/UUID.h"

#include <gtest/gtest.h>

#include <unordered_set>

using zephra::UUID;

TEST(UUID, RandomValuesAreVersion4AndDistinct)
{
    std::unordered_set<UUID, zephra::UUIDHash> seen;
    auto source = zephra::defaultUUIDSource();
    for (int i = 0; i < 1000; ++i) {
        UUID id = i % 2 ? UUID::random() : source();
        // Byte 6's high nibble holds version 4 and byte 8's top two bits the variant 10, which in
        // text is the first digit of the third group and one of 8, 9, a or b starting the fourth.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 0b10);
        std::string text = id.lowerText();
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        seen.insert(id);
    }
    // A thousand inserts leaving a thousand entries means no value repeated.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUID, TextFormsOfKnownBytes)
{
    UUID id({ 0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F });
    EXPECT_EQ(id.upperText(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(id.lowerText(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(UUID().lowerText(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, ParsesEitherCase)
{
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    auto mixed = UUID::parse("e621E1F8-c36c-495A-93fc-0C247a3e6e5F");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper, mixed);
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
    UUID id = UUID::random();
    EXPECT_EQ(UUID::parse(id.upperText()), id);
    EXPECT_EQ(UUID::parse(id.lowerText()), id);
}

TEST(UUID, RejectsOtherForms)
{
    // Only the 36-character hyphenated form parses: no braces, no missing or extra digits, hyphens
    // only at their fixed places, and hex digits only.
    const char* texts[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5 ",
        "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8--36C-495A-93FC-0C247A3E6E5F",
    };
    for (const char* text : texts)
        EXPECT_FALSE(UUID::parse(text)) << text;
}

TEST(UUID, EqualValuesHashAlike)
{
    UUID id = UUID::random();
    UUID copy = *UUID::parse(id.lowerText());
    EXPECT_EQ(zephra::UUIDHash {}(id), zephra::UUIDHash {}(copy));
    // The default value sorts below a random one, whose version and variant bits are never zero.
    EXPECT_LT(UUID(), id);
}
