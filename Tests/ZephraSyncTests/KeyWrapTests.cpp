/*
 * Checks KeyWrap, which seals an account key from a sender identity to a recipient's agreement
 * key, tied to the account id, key version and a caller-chosen binding. The fixture wraps version
 * 2 of a key for "acct" under a 32-byte binding. The tests pin the 190-byte format, show that any
 * context mismatch fails authentication, and check how damaged bytes are reported.
 */
#include "ZephraSync/KeyWrap.h"

#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

struct KeyWrapFixture : ::testing::Test {
    SoftwareDeviceIdentity sender;
    SoftwareDeviceIdentity recipient;
    AccountKey key = AccountKey::generate(2, "acct");
    std::string binding = std::string(32, '\x5a');
    // Built from the members above, which are declared earlier and therefore initialized first.
    std::string wrapped = KeyWrap::wrap(key, recipient.agreementPublicKey(), sender, "acct", binding);

    AccountKey unwrap(std::string_view bytes, const DeviceIdentity& who, const P256PublicKey& from,
        std::string_view account, std::uint32_t version, std::string_view binding_) const
    {
        return KeyWrap::unwrap(bytes, who, from, account, version, binding_);
    }
};

} // namespace

TEST_F(KeyWrapFixture, WrapsAre190BytesAndFresh)
{
    EXPECT_EQ(wrapped.size(), 190u);
    EXPECT_EQ(wrapped[0], '\x02');
    const std::string again = KeyWrap::wrap(key, recipient.agreementPublicKey(), sender, "acct", binding);
    // Each wrap differs even for the same inputs, yet both open to the same key, version and
    // account.
    EXPECT_NE(again, wrapped);
    for (const auto& w : { wrapped, again }) {
        const AccountKey opened = KeyWrap::unwrap(w, recipient, sender.signingPublicKey(), "acct", 2, binding);
        EXPECT_EQ(opened.raw(), key.raw());
        EXPECT_EQ(opened.version(), 2u);
        EXPECT_EQ(opened.accountID(), "acct");
    }
    // The size stays 190 with a 100-byte account and a 500-byte binding, so neither is copied into
    // the wrapped bytes.
    EXPECT_EQ(KeyWrap::wrap(key, recipient.agreementPublicKey(), sender, std::string(100, 'a'), std::string(500, 'b')).size(), 190u);
}

TEST_F(KeyWrapFixture, OpensOnlyForTheSameContext)
{
    SoftwareDeviceIdentity otherDevice;
    // A wrong binding, an empty binding, a wrong version, a wrong account, a wrong sender key or a
    // wrong recipient each give the same authenticationFailed error, which reveals nothing about
    // which part differs.
    const std::function<void()> wrong[] = {
        [&] { unwrap(wrapped, recipient, sender.signingPublicKey(), "acct", 2, std::string(32, '\x5b')); },
        [&] { unwrap(wrapped, recipient, sender.signingPublicKey(), "acct", 2, ""); },
        [&] { unwrap(wrapped, recipient, sender.signingPublicKey(), "acct", 3, binding); },
        [&] { unwrap(wrapped, recipient, sender.signingPublicKey(), "acct2", 2, binding); },
        [&] { unwrap(wrapped, recipient, otherDevice.signingPublicKey(), "acct", 2, binding); },
        [&] { unwrap(wrapped, otherDevice, sender.signingPublicKey(), "acct", 2, binding); },
    };
    for (const auto& attempt : wrong)
        EXPECT_EQ(errorOf(attempt), authenticationFailed());
}

TEST_F(KeyWrapFixture, ShapeFaultsAndEveryFlippedBit)
{
    std::string version1 = wrapped;
    version1[0] = '\x01';
    // One byte short, one byte long, or a leading format byte of 1 in place of 2 is a shape fault.
    for (const auto& bad : { wrapped.substr(0, 189), wrapped + "x", version1 })
        EXPECT_EQ(errorOf([&] { unwrap(bad, recipient, sender.signingPublicKey(), "acct", 2, binding); }), malformed("wrapped key"));
    std::string notAPoint = wrapped;
    // Byte 65 is the last byte of the 65-byte ephemeral key that starts right after the format
    // byte; flipping it takes the point off the curve.
    notAPoint[65] ^= 1;
    EXPECT_EQ(errorOf([&] { unwrap(notAPoint, recipient, sender.signingPublicKey(), "acct", 2, binding); }), malformed("public key"));
    // Starts at bit 8 because changes to the first byte, the format byte, are reported as
    // malformed wrapped key. Bits below 66 * 8 = 528 lie in the ephemeral key.
    for (std::size_t bit = 8; bit < wrapped.size() * 8; ++bit) {
        const auto error = errorOf([&] { unwrap(flipBit(wrapped, bit), recipient, sender.signingPublicKey(), "acct", 2, binding); });
        ASSERT_TRUE(error);
        // A flipped bit of the ephemeral key mostly leaves the curve; everything else fails the signature.
        if (bit < 66 * 8 && error->kind() == SyncCryptoError::Kind::malformed)
            EXPECT_EQ(*error, malformed("public key")) << bit;
        else
            EXPECT_EQ(*error, authenticationFailed()) << bit;
    }
}
