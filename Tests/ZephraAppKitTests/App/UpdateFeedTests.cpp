// The update feed's record and the version order.

#include "ZephraAppKit/App/UpdateFeed.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// Base64 of 64 bytes.
const std::string signature = std::string(86, 'A') + "==";

// Builds the feed JSON by concatenation. length is spliced in unquoted, so cases can pass "10.5"
// or "1e12" as raw JSON numbers.
std::string feed(const std::string& version, const std::string& url, const std::string& length, const std::string& sig)
{
    return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "length": )" + length + R"(, "signature": ")" + sig
        + R"("})";
}

} // namespace

// 86 'A's followed by "==" decode to 64 zero bytes, which is what signature must hold after
// parsing.
TEST(UpdateFeed, ReadsAWellFormedRelease)
{
    auto release = UpdateFeed::parse(feed("1.4.0", "https://downloads.example.com/zephra-one-1.4.0.tar.gz", "1234", signature));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.4.0");
    EXPECT_EQ(release->archive.text(), "https://downloads.example.com/zephra-one-1.4.0.tar.gz");
    EXPECT_EQ(release->length, 1234u);
    EXPECT_EQ(release->signature, std::string(64, '\0'));
}

// Each case breaks one part of an otherwise valid feed, so a refusal is pinned to that part alone.
TEST(UpdateFeed, RefusesAnythingElse)
{
    const std::string https = "https://downloads.example.com/a.tar.gz";
    struct Case {
        const char* name;
        std::string text;
    };
    // 84 'A's with no padding decode to 63 bytes, one short of 64. The "too large" case prepends
    // maxFeedBytes + 1 spaces, so the size limit rejects it before the JSON is read.
    const Case cases[] = {
        { "not JSON", "<rss/>" },
        { "not an object", "[1]" },
        { "http archive", feed("1.4.0", "http://downloads.example.com/a.tar.gz", "10", signature) },
        { "file archive", feed("1.4.0", "file:///tmp/a.tar.gz", "10", signature) },
        { "version with letters", feed("1.4.0-beta", https, "10", signature) },
        { "empty version", feed("", https, "10", signature) },
        { "zero length", feed("1.4.0", https, "0", signature) },
        { "fractional length", feed("1.4.0", https, "10.5", signature) },
        { "length past the limit", feed("1.4.0", https, "1e12", signature) },
        { "short signature", feed("1.4.0", https, "10", std::string(84, 'A')) },
        { "signature not base64", feed("1.4.0", https, "10", std::string(86, '*') + "==") },
        { "missing signature", R"({"version": "1.4.0", "url": ")" + https + R"(", "length": 10})" },
        { "too large", std::string(UpdateFeed::maxFeedBytes + 1, ' ') + feed("1.4.0", https, "10", signature) },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(UpdateFeed::parse(c.text)) << c.name;
}

// isNewer compares dot-separated parts as numbers: "1.10" is newer than "1.9" because 10 > 9. A
// missing part counts as equal to zero, so "1.4.0" and "1.4" are each not newer than the other.
// The answer is false when current is not a version, when a part is empty, or when a part is as
// large as 9999999999.
TEST(UpdateFeed, VersionsCompareNumerically)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        { "1.10", "1.9", true },
        { "1.4.1", "1.4", true },
        { "1.4.0", "1.4", false },
        { "1.4", "1.4.0", false },
        { "2", "1.99.99", true },
        { "1.3", "1.4", false },
        { "1.5", "", false },
        { "1.5", "dev", false },
        { "1..5", "1.0", false },
        { "9999999999", "1", false },
    };
    // The message names both sides, so a failing row is identifiable.
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFeed::isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}
