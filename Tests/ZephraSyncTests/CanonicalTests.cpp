/*
 * Pins the byte formats the sync records rely on. Canonical writes length-prefixed strings and
 * big-endian integers, and CanonicalReader reads them back with a length cap and a UTF-8 check.
 * SyncPadding frames plaintext with a length and pads it to fixed bucket sizes, and
 * decodeBase64URL accepts only unpadded URL-safe text. Reader failures are checked to leave the
 * offset where it was, so a failed read never half-consumes the buffer.
 */
#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/SyncPadding.h"

#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

TEST(Canonical, EncodesLengthsAndIntegersBigEndian)
{
    // A string is a 4-byte big-endian length followed by its bytes, so "abc" takes 7 bytes and an
    // empty string takes four zero bytes.
    EXPECT_EQ(Canonical().append("abc").data(), std::string("\0\0\0\x03" "abc", 7));
    EXPECT_EQ(Canonical().append("").data(), std::string(4, '\0'));
    EXPECT_EQ(Canonical().appendU32(1).data(), std::string("\0\0\0\x01", 4));
    EXPECT_EQ(Canonical().appendU64(1).data(), std::string(7, '\0') + "\x01");
    EXPECT_EQ(Canonical().appendU8(0xfe).appendU32(0x01020304).data(), "\xfe\x01\x02\x03\x04");
}

TEST(CanonicalReader, ReadsBackWhatWasWritten)
{
    Canonical buffer;
    buffer.append("héllo").append(std::string("\0\xff", 2)).appendU32(7).appendU64(0x0102030405060708ull);
    CanonicalReader reader(buffer.data());
    EXPECT_EQ(reader.string(64), "héllo");
    // bytes takes a raw count, so reading the prefix with uint32 and passing it on reads the field
    // with no length cap or UTF-8 check; 0xff would fail string.
    EXPECT_EQ(reader.bytes(reader.uint32()), std::string("\0\xff", 2));
    EXPECT_EQ(reader.uint32(), 7u);
    EXPECT_EQ(reader.uint64(), 0x0102030405060708ull);
    EXPECT_TRUE(reader.atEnd());
}

TEST(CanonicalReader, ReadsASliceFromItsOwnStart)
{
    const std::string parent = "XXXX" + Canonical().append("ab").data();
    // Offsets count from the start of the view the reader was given, not from the parent string.
    CanonicalReader reader(std::string_view(parent).substr(4));
    EXPECT_EQ(reader.string(8), "ab");
    EXPECT_TRUE(reader.atEnd());
}

TEST(CanonicalReader, FailuresLeaveThePositionAndNameTheFault)
{
    const std::string long65 = Canonical().append(std::string(65, 'a')).data();
    const std::string long64 = Canonical().append(std::string(64, 'a')).data();
    struct Case {
        std::string data;
        std::function<void(CanonicalReader&)> read;
        const char* detail;
    };
    // 0x41 is 65, one over the 64-byte cap, and 0xc3 followed by 0x28 is a UTF-8 lead byte without
    // its continuation byte.
    const Case cases[] = {
        { long65, [](CanonicalReader& r) { r.string(64); }, "field too long" },
        // The length is judged first, even when the bytes are missing.
        { std::string("\0\0\0\x41", 4), [](CanonicalReader& r) { r.string(64); }, "field too long" },
        { std::string("\0\0\0\x05" "ab", 6), [](CanonicalReader& r) { r.string(64); }, "truncated" },
        { std::string("\0\0\0\x02\xc3\x28", 6), [](CanonicalReader& r) { r.string(64); }, "not UTF-8" },
        { std::string(3, '\0'), [](CanonicalReader& r) { r.uint32(); }, "truncated" },
        { std::string(7, '\0'), [](CanonicalReader& r) { r.uint64(); }, "truncated" },
        { std::string(3, '\0'), [](CanonicalReader& r) { r.bytes(-1); }, "truncated" },
        { std::string(3, '\0'), [](CanonicalReader& r) { r.bytes(4); }, "truncated" },
    };
    for (const auto& c : cases) {
        CanonicalReader reader(c.data);
        EXPECT_EQ(errorOf([&] { c.read(reader); }), malformed(c.detail)) << c.detail;
        // An offset of 0 after every failure shows that each read is checked in full before the
        // reader advances.
        EXPECT_EQ(reader.offset(), 0u);
    }
    // Exactly 64 bytes passes, so the cap is inclusive.
    CanonicalReader fits(long64);
    EXPECT_EQ(fits.string(64), std::string(64, 'a'));
}

TEST(SyncPadding, PadsToTheSmallestBucket)
{
    // The padded form is a 4-byte length plus the plain bytes, rounded up to a bucket. 252+4 fills
    // 256 exactly while 253+4 spills into 1024, and 49148+4 fills 49152, the largest bucket pad
    // will use.
    const std::pair<std::size_t, std::size_t> cases[] = {
        { 0, 256 }, { 252, 256 }, { 253, 1024 }, { 16380, 16384 }, { 16381, 32768 }, { 49148, 49152 },
    };
    for (auto [size, bucket] : cases) {
        const std::string plain(size, 'p');
        const std::string padded = SyncPadding::pad(plain);
        EXPECT_EQ(padded.size(), bucket) << size;
        EXPECT_EQ(SyncPadding::unpad(padded), plain);
    }
    EXPECT_EQ(SyncPadding::pad(""), std::string(256, '\0'));
    // 49149 plus the 4-byte prefix exceeds 49152, so pad throws instead of picking a larger
    // bucket.
    EXPECT_EQ(errorOf([] { SyncPadding::pad(std::string(49149, 'p')); }), malformed("record too large"));
}

TEST(SyncPadding, RefusesAnyOtherPadding)
{
    auto withLength = [](std::size_t size, std::uint32_t length) {
        std::string padded(size, '\0');
        for (int i = 0; i < 4; ++i)
            padded[i] = static_cast<char>(length >> (24 - 8 * i));
        return padded;
    };
    EXPECT_EQ(SyncPadding::unpad(withLength(256, 252)), std::string(252, '\0'));
    std::string nonZeroFill = withLength(1024, 300);
    nonZeroFill[1023] = 1;
    // Refused in turn: a length that would have fit a smaller bucket, sizes that pad never
    // produces, a length leaving no room for the prefix, a length running past the buffer,
    // non-zero fill, and an empty input.
    for (const auto& bad : { withLength(1024, 100), withLength(65536, 40000), withLength(255, 0), withLength(256, 253),
             withLength(32768, 16381 + 16384), nonZeroFill, std::string() })
        EXPECT_EQ(errorOf([&] { SyncPadding::unpad(bad); }), malformed("bad padding")) << bad.size();
    for (std::int64_t size : { 256, 1024, 4096, 16384, 32768, 49152 })
        EXPECT_TRUE(SyncPadding::isBucket(size));
    for (std::int64_t size : { 0, 255, 2048, 16385, 65536, -256 })
        EXPECT_FALSE(SyncPadding::isBucket(size));
    // bucket also answers outside the pad range: zero and negative sizes map to 256, and 65537
    // maps to 81920.
    EXPECT_EQ(SyncPadding::bucket(0), 256u);
    EXPECT_EQ(SyncPadding::bucket(-5), 256u);
    EXPECT_EQ(SyncPadding::bucket(65537), 81920u);
}

TEST(Base64URL, OnlyTheUnpaddedURLAlphabet)
{
    EXPECT_EQ(decodeBase64URL(""), std::string());
    EXPECT_EQ(decodeBase64URL("AQ"), std::string("\x01"));
    EXPECT_EQ(decodeBase64URL("-_8"), std::string("\xfb\xff"));
    // Padding characters, a lone leftover character, whitespace and the standard + and /
    // characters are all refused.
    for (const char* bad : { "AQ==", "A", "AQ\n", "A Q", "+/8", "AQ=" })
        EXPECT_FALSE(decodeBase64URL(bad)) << bad;
}
