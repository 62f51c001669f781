#include "ZephraModelKit/Support/SHA256.h"
#include "ZephraModelKit/Support/Hex.h"

#include <gtest/gtest.h>

using zephra::SHA256;

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

const std::vector<Vector>& nistVectors()
{
    static const std::vector<Vector> vectors = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    return vectors;
}

} // namespace

TEST(SHA256, NISTVectors)
{
    for (const auto& vector : nistVectors()) {
        EXPECT_EQ(SHA256::hexHash(vector.message), vector.digest) << vector.message.substr(0, 20);
        EXPECT_EQ(zephra::hex::encode(SHA256::hash(vector.message)), vector.digest);
    }
}

TEST(SHA256, PiecesGiveTheSameDigestAsOneCall)
{
    for (std::size_t pieceSize : { 1u, 7u, 64u, 1000u }) {
        for (const auto& vector : nistVectors()) {
            SHA256 hasher;
            std::string_view rest = vector.message;
            while (!rest.empty()) {
                hasher.update(rest.substr(0, pieceSize));
                rest.remove_prefix(std::min(pieceSize, rest.size()));
            }
            EXPECT_EQ(zephra::hex::encode(hasher.finish()), vector.digest) << "pieces of " << pieceSize;
        }
    }
}

TEST(SHA256, FinishStartsOver)
{
    SHA256 hasher;
    hasher.update("ignored");
    hasher.finish();
    hasher.update("ab");
    hasher.update("c");
    EXPECT_EQ(hasher.finish(), SHA256::hash("abc"));
    EXPECT_EQ(hasher.finish(), SHA256::hash(""));

    SHA256 moved = std::move(hasher);
    moved.update("abc");
    EXPECT_EQ(moved.finish(), SHA256::hash("abc"));
}
