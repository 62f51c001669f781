// Ed25519 checks against the test vectors of RFC 8032 §7.1.

#include "ZephraModelKit/Support/Ed25519.h"
#include "ZephraModelKit/Support/Hex.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

struct Vector {
    const char* publicKey;
    const char* message;
    const char* signature;
};

const Vector vectors[] = {
    { "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
    { "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
    { "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
        "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
};

std::string bytes(const char* hex)
{
    return hex::decode(hex).value();
}

std::string flipped(std::string value, std::size_t index)
{
    value[index] = static_cast<char>(value[index] ^ 0x01);
    return value;
}

} // namespace

TEST(Ed25519, TheRFCVectorsVerify)
{
    for (const auto& v : vectors)
        EXPECT_TRUE(Ed25519::verify(bytes(v.publicKey), bytes(v.message), bytes(v.signature))) << v.message;
}

TEST(Ed25519, AnyFlippedBitRefuses)
{
    const auto& v = vectors[2];
    auto key = bytes(v.publicKey);
    auto message = bytes(v.message);
    auto signature = bytes(v.signature);
    EXPECT_FALSE(Ed25519::verify(key, flipped(message, 0), signature));
    EXPECT_FALSE(Ed25519::verify(key, flipped(message, 1), signature));
    EXPECT_FALSE(Ed25519::verify(key, message, flipped(signature, 0)));
    EXPECT_FALSE(Ed25519::verify(key, message, flipped(signature, 63)));
    EXPECT_FALSE(Ed25519::verify(flipped(key, 5), message, signature));
    EXPECT_FALSE(Ed25519::verify(bytes(vectors[1].publicKey), message, signature)) << "another signer's key";
    EXPECT_FALSE(Ed25519::verify(key, message + "x", signature)) << "bytes appended";
}

TEST(Ed25519, WrongSizesRefuse)
{
    const auto& v = vectors[1];
    auto key = bytes(v.publicKey);
    auto signature = bytes(v.signature);
    EXPECT_FALSE(Ed25519::verify(key.substr(0, 31), "r", signature));
    EXPECT_FALSE(Ed25519::verify(key + '\0', "r", signature));
    EXPECT_FALSE(Ed25519::verify(key, "r", signature.substr(0, 63)));
    EXPECT_FALSE(Ed25519::verify(key, "r", signature + '\0'));
    EXPECT_FALSE(Ed25519::verify("", "r", ""));
}
