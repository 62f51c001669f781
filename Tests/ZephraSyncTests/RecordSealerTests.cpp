/*
 * Exercises the record sealer: size buckets and the upper limit, binding of every context field,
 * format checks done before any key work, single-bit tampering, and signed records that carry and
 * check their author's id. The fixture holds one account key, a matching event context and an
 * author identity whose signing key the lookup returns only for the id "mac-1". Raw sealing covers
 * encryption alone, while seal and open add a signature inside the plaintext, checked against the
 * lookup.
 */
#include "ZephraSync/Canonical.h"
#include "ZephraSync/RecordSealer.h"

#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

struct SealerFixture : ::testing::Test {
    AccountKey key { 3, std::string(32, '\x11'), "acct" };
    RecordContext context { RecordKind::event, "acct", "session-1", RecordDirection::fromMac, 7, key };
    SoftwareDeviceIdentity author;
    // Only "mac-1" resolves to a key; any other id resolves to none, which open must treat as a
    // failed authentication.
    RecordSealer::SigningKeyLookup lookup = [this](const std::string& id) -> std::optional<P256PublicKey> {
        if (id == "mac-1")
            return author.signingPublicKey();
        return std::nullopt;
    };
};

} // namespace

TEST_F(SealerFixture, SizesFollowTheBuckets)
{
    // Even an empty plaintext seals to 285 bytes, and the largest accepted plaintext of 49148
    // bytes seals to 49181; one more byte is refused as too large.
    EXPECT_EQ(RecordSealer::sealRaw("", key, context).size(), 285u);
    EXPECT_EQ(RecordSealer::sealRaw(std::string(49148, 'x'), key, context).size(), 49181u);
    EXPECT_EQ(errorOf([&] { RecordSealer::sealRaw(std::string(49149, 'x'), key, context); }), malformed("record too large"));
    // A signed record of the largest size still fits the top bucket, provided the payload is
    // reduced by the signed overhead with a signer id of 64 characters, the longest accepted.
    EXPECT_EQ(RecordSealer::seal(std::string(49148 - RecordSealer::signedOverhead, 'x'), key, context, author,
                  std::string(64, 'i')).size(), 49181u);
}

TEST_F(SealerFixture, OpensOnlyUnderTheExactContext)
{
    const std::string sealed = RecordSealer::sealRaw("hello", key, context);
    EXPECT_EQ(RecordSealer::openRaw(sealed, key, context), "hello");
    const AccountKey other(3, std::string(32, '\x12'), "acct");
    // Seven copies of the context, each with exactly one field changed, so every field is shown to
    // be bound into the record.
    std::vector<RecordContext> changed(7, context);
    changed[0].kind = RecordKind::command; // same session key: only the associated data differs
    changed[1].accountID = "acct2";
    changed[2].sessionID = "session-2";
    changed[3].direction = RecordDirection::toMac;
    changed[4].seq = 8;
    changed[5].keyVersion = 4;
    changed[6].keyID = other.keyID();
    for (const auto& wrong : changed)
        EXPECT_EQ(errorOf([&] { RecordSealer::openRaw(sealed, key, wrong); }), authenticationFailed());
    // A key with the same version but different bytes must also fail, so the key material, not
    // just its version, is checked.
    EXPECT_EQ(errorOf([&] { RecordSealer::openRaw(sealed, other, RecordContext(RecordKind::event, "acct", "session-1",
                                                                  RecordDirection::fromMac, 7, other)); }),
        authenticationFailed());
    // Sealing with a context that names another key is the caller's mistake.
    EXPECT_EQ(errorOf([&] { RecordSealer::sealRaw("x", key, changed[6]); }).value().kind(),
        SyncCryptoError::Kind::malformed);
}

TEST_F(SealerFixture, UnknownFormatsAreRefusedBeforeAnyKeyWork)
{
    std::string sealed = RecordSealer::sealRaw("hello", key, context);
    // Only the first byte is changed, to a format value on either side of the one written, and
    // both are refused as unknown formats.
    for (char version : { '\x01', '\x03' }) {
        std::string other = sealed;
        other[0] = version;
        EXPECT_EQ(errorOf([&] { RecordSealer::openRaw(other, key, context); }), malformed("unknown record format"));
    }
    // Sizes 0 and 29 are too short and 65537 too long to be refused as malformed; 30 bytes pass
    // the format check and fail only at authentication.
    for (std::size_t size : { 0, 29, 65537 })
        EXPECT_EQ(errorOf([&] { RecordSealer::openRaw(std::string(size, '\x02'), key, context); }),
            malformed("unknown record format"));
    EXPECT_EQ(errorOf([&] { RecordSealer::openRaw(std::string(30, '\x02'), key, context); }), authenticationFailed());
}

TEST_F(SealerFixture, EveryFlippedBitIsRefused)
{
    const std::string sealed = RecordSealer::seal("payload", key, context, author, "mac-1");
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        const auto error = errorOf([&] { RecordSealer::open(flipBit(sealed, bit), key, context, lookup); });
        // Flipping any bit of the first byte changes the format byte and is refused as malformed;
        // a flip anywhere else must fail authentication.
        const auto expected = bit < 8 ? malformed("unknown record format") : authenticationFailed();
        ASSERT_EQ(error, expected) << "bit " << bit;
    }
}

TEST_F(SealerFixture, SignedRecordsCarryTheirAuthor)
{
    const std::string sealed = RecordSealer::seal("payload", key, context, author, "mac-1");
    EXPECT_EQ(RecordSealer::open(sealed, key, context, lookup), (OpenedRecord { "mac-1", "payload" }));
    int calls = 0;
    const auto unknown = [&calls](const std::string&) -> std::optional<P256PublicKey> {
        ++calls;
        return std::nullopt;
    };
    // When the lookup knows no key for the signer, open fails as authentication and asks the
    // lookup exactly once.
    EXPECT_EQ(errorOf([&] { RecordSealer::open(sealed, key, context, unknown); }), authenticationFailed());
    EXPECT_EQ(calls, 1);
    // Signed by someone else under the same name.
    SoftwareDeviceIdentity impostor;
    const std::string forged = RecordSealer::seal("payload", key, context, impostor, "mac-1");
    EXPECT_EQ(errorOf([&] { RecordSealer::open(forged, key, context, lookup); }), authenticationFailed());

    // A 64-character signer id round-trips; 65 characters are refused when sealing.
    const std::string id64(64, 'd');
    const auto lookupAny = [this](const std::string&) -> std::optional<P256PublicKey> { return author.signingPublicKey(); };
    EXPECT_EQ(RecordSealer::open(RecordSealer::seal("p", key, context, author, id64), key, context, lookupAny).signerID, id64);
    EXPECT_EQ(errorOf([&] { RecordSealer::seal("p", key, context, author, std::string(65, 'd')); }), malformed("signer id"));
}

TEST_F(SealerFixture, SignedPlaintextMustEndWithTheSignature)
{
    const std::string sealed = RecordSealer::seal("payload", key, context, author, "mac-1");
    // Opening the signed record raw exposes its signed plaintext, which is then resealed with
    // edits so that only the inner signed layout is under test.
    const std::string plain = RecordSealer::openRaw(sealed, key, context);
    const auto reseal = [&](const std::string& plaintext) { return RecordSealer::sealRaw(plaintext, key, context); };
    // A trailing byte after the signature fails authentication, while a missing last byte is
    // caught as truncated.
    EXPECT_EQ(errorOf([&] { RecordSealer::open(reseal(plain + "x"), key, context, lookup); }), authenticationFailed());
    EXPECT_EQ(errorOf([&] { RecordSealer::open(reseal(plain.substr(0, plain.size() - 1)), key, context, lookup); }),
        malformed("truncated"));
    // A plaintext made of a signer id followed by a length of 49149 is refused as too long before
    // any read past the end.
    const std::string hugeLength = Canonical().append("mac-1").appendU32(49149).data();
    EXPECT_EQ(errorOf([&] { RecordSealer::open(reseal(hugeLength), key, context, lookup); }), malformed("field too long"));
}

TEST_F(SealerFixture, FreshNonceEveryTime)
{
    const std::string a = RecordSealer::sealRaw("same", key, context);
    const std::string b = RecordSealer::sealRaw("same", key, context);
    // Sealing the same plaintext twice gives different bytes, yet both open to the same plaintext.
    EXPECT_NE(a, b);
    EXPECT_EQ(RecordSealer::openRaw(a, key, context), RecordSealer::openRaw(b, key, context));
}

TEST(RecordKinds, RawValues)
{
    EXPECT_EQ(recordKindFromRaw(4), RecordKind::roster);
    // 0 and 5 are outside the kind values and give no kind; for directions, 0 and 255 give none.
    EXPECT_FALSE(recordKindFromRaw(0));
    EXPECT_FALSE(recordKindFromRaw(5));
    EXPECT_EQ(recordDirectionFromRaw(4), RecordDirection::chat);
    EXPECT_FALSE(recordDirectionFromRaw(0));
    EXPECT_FALSE(recordDirectionFromRaw(255));
}
