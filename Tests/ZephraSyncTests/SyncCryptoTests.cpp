/*
 * Checks the synccrypto primitives against published test vectors and against tampering. It covers
 * HKDF and HMAC with SHA-256, AES-GCM in a combined form, P-256 key agreement, conversion between
 * raw and DER signatures, range checks on private scalars and the parsing of public points.
 * Vectors are written as hex and turned into bytes with unhex, and results are compared as hex
 * through hexOf. The tests share no state.
 */
#include "ZephraSync/SyncCrypto.h"

#include "ZephraModelKit/Support/Hex.h"

#include <gtest/gtest.h>

namespace sc = zephra::synccrypto;

namespace {

std::string unhex(std::string_view text)
{
    // Spaces are stripped first so long vectors can be split for reading; a malformed hex string
    // fails the current test and yields an empty string.
    std::string compact;
    for (char c : text)
        if (c != ' ')
            compact += c;
    auto bytes = zephra::hex::decode(compact);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or("");
}

std::string hexOf(std::string_view bytes) { return zephra::hex::encode(bytes); }

} // namespace

TEST(SyncCrypto, HKDFMatchesRFC5869)
{
    struct Case {
        const char* ikm;
        const char* salt;
        const char* info;
        std::size_t length;
        const char* okm;
    };
    const Case cases[] = {
        { "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865" },
        // Test case 3: no salt and no info, the form the sync keys use.
        { "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(sc::hkdfSHA256(unhex(c.ikm), unhex(c.salt), unhex(c.info), c.length)), c.okm);
    // An empty salt is the same as a hash-length of zeros.
    EXPECT_EQ(sc::hkdfSHA256("k", "", "i", 32), sc::hkdfSHA256("k", std::string(32, '\0'), "i", 32));
}

TEST(SyncCrypto, HMACMatchesRFC4231AndComparesWholeTags)
{
    const std::string key1(20, '\x0b');
    EXPECT_EQ(hexOf(sc::hmacSHA256(key1, "Hi There")),
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    const auto tag = sc::hmacSHA256("Jefe", "what do ya want for nothing?");
    EXPECT_EQ(hexOf(tag), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Verification accepts only the whole 32-byte tag: a 31-byte prefix fails, and so does one
    // flipped bit in the last byte.
    EXPECT_TRUE(sc::hmacSHA256Verify("Jefe", "what do ya want for nothing?", tag));
    EXPECT_FALSE(sc::hmacSHA256Verify("Jefe", "what do ya want for nothing?", tag.substr(0, 31)));
    auto altered = tag;
    altered[31] ^= 1;
    EXPECT_FALSE(sc::hmacSHA256Verify("Jefe", "what do ya want for nothing?", altered));
}

TEST(SyncCrypto, AESGCMMatchesNISTVectorsInCombinedForm)
{
    struct Case {
        const char* key;
        const char* iv;
        const char* plaintext;
        const char* aad;
        const char* ciphertext;
        const char* tag;
    };
    // 64 hex digits make a 32-byte key.
    const std::string zeros32(64, '0');
    const Case cases[] = {
        { zeros32.c_str(), "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b" },
        { zeros32.c_str(), "000000000000000000000000", "00000000000000000000000000000000", "",
            "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919" },
        { "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
            "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
            "feedfacedeadbeeffeedfacedeadbeefabaddad2",
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
            "76fc6ece0f4e1768cddf8853bb2d551b" },
    };
    for (const auto& c : cases) {
        const auto key = unhex(c.key);
        const auto combined = sc::aesGCMSeal(key, unhex(c.iv), unhex(c.plaintext), unhex(c.aad));
        // The sealed output is the 12-byte IV, then the ciphertext, then the 16-byte tag, so an
        // empty plaintext seals to 28 bytes.
        EXPECT_EQ(hexOf(combined), std::string(c.iv) + c.ciphertext + c.tag);
        EXPECT_EQ(sc::aesGCMOpen(key, combined, unhex(c.aad)), unhex(c.plaintext));
        // Flipping any single byte, in the IV, the ciphertext or the tag, must make opening fail.
        for (std::size_t i = 0; i < combined.size(); ++i) {
            auto altered = combined;
            altered[i] ^= 0x01;
            EXPECT_FALSE(sc::aesGCMOpen(key, altered, unhex(c.aad))) << "byte " << i;
        }
        EXPECT_FALSE(sc::aesGCMOpen(key, combined, "other associated data"));
    }
    // 27 bytes is shorter than an IV plus a tag, so opening fails.
    EXPECT_FALSE(sc::aesGCMOpen(std::string(32, 'k'), std::string(27, '\0'), ""));
}

TEST(SyncCrypto, ECDHMatchesRFC5903)
{
    const auto i = sc::P256PrivateKey::fromRaw(unhex("C88925F8395FDBBA0F192C6B0133E1E468627BBC62391C871780DCA7312AD3F6"));
    const auto r = sc::P256PrivateKey::fromRaw(unhex("C6E94BCD72775EFBA1895CFDB24BC086BFB812BEDDA5DC6C78557D6D244D080D"));
    ASSERT_TRUE(i && r);
    EXPECT_EQ(i->publicKey().x963(),
        unhex("04 DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180"
              "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3"));
    EXPECT_EQ(r->publicKey().x963(),
        unhex("04 D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63"
              "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB"));
    const auto expected = unhex("D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE");
    // Each side derives the same secret from its own private key and the other side's public key.
    EXPECT_EQ(i->sharedSecret(r->publicKey()), expected);
    EXPECT_EQ(r->sharedSecret(i->publicKey()), expected);
}

TEST(SyncCrypto, RawSignaturesConvertToDERAndVerifyAgainstRFC6979)
{
    const auto key = sc::P256PrivateKey::fromRaw(unhex("C9A33FD42F18C48941B41A0696DA0F935378B36705BD3DBEF819BBB771F86744"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->publicKey().x963(),
        unhex("04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
              "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"));
    const auto sample = unhex("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
                              "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
    // The s of "test" starts with a zero byte: the DER integer is shorter.
    const auto test = unhex("F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
                            "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083");
    EXPECT_TRUE(key->publicKey().isValidSignature(sample, "sample"));
    EXPECT_TRUE(key->publicKey().isValidSignature(test, "test"));
    EXPECT_FALSE(key->publicKey().isValidSignature(sample, "test"));
    // Raw signatures are a 32-byte r followed by a 32-byte s; converting to DER and back must
    // return the exact bytes.
    for (const auto& raw : { sample, test }) {
        auto der = sc::signatureRawToDER(raw);
        ASSERT_TRUE(der);
        EXPECT_EQ(sc::signatureDERToRaw(*der), raw);
    }
    // Our own signatures are 64 bytes and verify; a flipped bit does not.
    auto signature = key->sign("message");
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(key->publicKey().isValidSignature(signature, "message"));
    // Every seventh byte is flipped in turn, and each change must break verification.
    for (std::size_t i = 0; i < signature.size(); i += 7) {
        auto altered = signature;
        altered[i] ^= 0x10;
        EXPECT_FALSE(key->publicKey().isValidSignature(altered, "message"));
    }
    // A 63-byte signature and one made of zero bytes are refused.
    EXPECT_FALSE(key->publicKey().isValidSignature(signature.substr(0, 63), "message"));
    EXPECT_FALSE(key->publicKey().isValidSignature(std::string(64, '\0'), "message"));
}

TEST(SyncCrypto, PrivateScalarsAreCheckedAgainstTheGroupOrder)
{
    const auto order = unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    // Subtracting one from the last byte does not borrow, so this is the order minus one.
    auto belowOrder = order;
    belowOrder[31] -= 1;
    // Zero, the order itself, a value above it and wrong lengths are refused; the order minus one
    // and the scalar 1 are accepted.
    EXPECT_FALSE(sc::P256PrivateKey::fromRaw(std::string(32, '\0')));
    EXPECT_FALSE(sc::P256PrivateKey::fromRaw(order));
    EXPECT_FALSE(sc::P256PrivateKey::fromRaw(std::string(32, '\xff')));
    EXPECT_FALSE(sc::P256PrivateKey::fromRaw(std::string(31, '\x01')));
    EXPECT_FALSE(sc::P256PrivateKey::fromRaw(std::string(33, '\x01')));
    EXPECT_TRUE(sc::P256PrivateKey::fromRaw(belowOrder));
    EXPECT_TRUE(sc::P256PrivateKey::fromRaw(std::string(31, '\0') + "\x01"));
    const auto generated = sc::P256PrivateKey::generate();
    // A generated key survives export and import with the same public key.
    const auto again = sc::P256PrivateKey::fromRaw(generated.raw());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), generated.publicKey());
}

TEST(SyncCrypto, OnlyUncompressedPointsOnTheCurveParse)
{
    const auto key = sc::P256PrivateKey::generate();
    const auto& point = key.publicKey().x963();
    EXPECT_TRUE(sc::P256PublicKey::parse(point));
    // The x963 form is a 0x04 prefix, then 32 bytes of x and 32 bytes of y, so byte 64 is the last
    // byte of y and its low bit gives the parity of y.
    const std::string x = point.substr(1, 32);
    const bool yIsOdd = static_cast<unsigned char>(point[64]) & 1;
    const std::string compressed = std::string(1, yIsOdd ? '\x03' : '\x02') + x;
    std::string hybrid = point;
    hybrid[0] = yIsOdd ? '\x07' : '\x06';
    std::string offCurve = point;
    offCurve[64] ^= 1;
    // Refused inputs: the compressed and hybrid encodings of the same point, a point moved off the
    // curve, two wrong lengths, 65 zero bytes, 0x04 followed by zero coordinates, and the empty
    // string.
    for (const auto& bad : { compressed, hybrid, offCurve, point.substr(0, 64), point + std::string(1, '\0'),
             std::string(65, '\0'), std::string(1, '\x04') + std::string(64, '\0'), std::string() })
        EXPECT_FALSE(sc::P256PublicKey::parse(bad)) << hexOf(bad);
}
