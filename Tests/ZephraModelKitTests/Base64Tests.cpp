#include "ZephraModelKit/Support/Base64.h"

#include <gtest/gtest.h>

namespace base64 = zephra::base64;

TEST(Base64, RFC4648Vectors)
{
    struct Case {
        const char* bytes;
        const char* standard;
        const char* url;
    };
    const Case cases[] = {
        { "", "", "" },
        { "f", "Zg==", "Zg" },
        { "fo", "Zm8=", "Zm8" },
        { "foo", "Zm9v", "Zm9v" },
        { "foob", "Zm9vYg==", "Zm9vYg" },
        { "fooba", "Zm9vYmE=", "Zm9vYmE" },
        { "foobar", "Zm9vYmFy", "Zm9vYmFy" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.bytes), c.standard);
        EXPECT_EQ(base64::encodeURL(c.bytes), c.url);
        EXPECT_EQ(base64::decode(c.standard), c.bytes);
        EXPECT_EQ(base64::decodeURL(c.url), c.bytes);
        EXPECT_EQ(base64::decodeURL(c.standard), c.bytes) << "padding is accepted";
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoDigits)
{
    std::string bytes = "\xfb\xff\xbf";
    EXPECT_EQ(base64::encode(bytes), "+/+/");
    EXPECT_EQ(base64::encodeURL(bytes), "-_-_");
    EXPECT_EQ(base64::decode("+/+/"), bytes);
    EXPECT_EQ(base64::decodeURL("-_-_"), bytes);
    EXPECT_FALSE(base64::decode("-_-_"));
    EXPECT_FALSE(base64::decodeURL("+/+/"));
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (std::size_t length : { 254u, 255u, 256u }) {
        std::string piece = bytes.substr(0, length);
        EXPECT_EQ(base64::decode(base64::encode(piece)), piece);
        EXPECT_EQ(base64::decodeURL(base64::encodeURL(piece)), piece);
    }
}

TEST(Base64, RejectsMalformedText)
{
    const char* standard[] = {
        "Zg", "Zm8", "Z", "Zg=", "Zg===", "Z===", "====", "Zm9v YmFy", "Zm9v\nYmFy", "Zm=v", "Zm9v=", "Zm9\xc3\xa9", "Zm9v*mFy",
    };
    for (const char* text : standard)
        EXPECT_FALSE(base64::decode(text)) << text;
    const char* url[] = {
        "Z", "Zg=", "Zg===", "Zm9vY", "Zm9vY===", "Zm=v", "Zm9 v", "Zm9v=",
    };
    for (const char* text : url)
        EXPECT_FALSE(base64::decodeURL(text)) << text;
}
