/*
 * Pins the event chain hash. An empty chain is sequence 0 with a zero head. Each append hashes a
 * framed record of the previous head, the sequence number and the digest of the sealed bytes, and
 * that hash becomes the new head.
 */
#include "ZephraSync/EventChain.h"
#include "ZephraSync/SyncCrypto.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(EventChain, FirstLinkIsTheDocumentedHash)
{
    EXPECT_EQ(EventChain(), (EventChain { 0, std::string(32, '\0') }));
    EventChain chain;
    chain.append(1, "sealed");
    // Framed link: length 12 + domain tag (16 bytes), length 32 + previous head (36), the 8-byte
    // big-endian sequence 1 (8), and length 32 + SHA-256 of the sealed bytes (36), giving 96
    // bytes.
    const std::string link = std::string("\0\0\0\x0c", 4) + "zrs-chain/v1" + std::string("\0\0\0\x20", 4)
        + std::string(32, '\0') + std::string(7, '\0') + "\x01" + std::string("\0\0\0\x20", 4)
        + synccrypto::sha256("sealed");
    ASSERT_EQ(link.size(), 96u);
    EXPECT_EQ(chain.lastSeq, 1u);
    EXPECT_EQ(chain.head, synccrypto::sha256(link));
}

TEST(EventChain, NumbersOrderAndBytesAllCount)
{
    EventChain a, b, c;
    a.append(1, "x");
    b.append(2, "x");
    EXPECT_NE(a.head, b.head);
    a.append(2, "y");
    c.append(1, "y");
    c.append(2, "x");
    EXPECT_NE(a.head, c.head);
    // append does not require consecutive numbers: from 2 it jumps to 5, and lastSeq follows.
    EventChain gap { 2, std::string(32, '\x01') };
    gap.append(5, "z");
    EXPECT_EQ(gap.lastSeq, 5u);
}

TEST(EventChain, AnyFlippedBitOfARecordChangesTheHead)
{
    const std::string sealed(285, '\x5a');
    EventChain reference;
    reference.append(1, sealed);
    // 285 bytes give 2280 single-bit variants, and each one must move the head.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        std::string altered = sealed;
        altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
        EventChain chain;
        chain.append(1, altered);
        ASSERT_NE(chain.head, reference.head) << bit;
    }
}
