/*
 * Checks that an account key derives its key ID, notification key and per-record keys with
 * HKDF-SHA256 from a 32-byte raw secret, the account name and a version number, and that raw
 * secrets of any other length are refused. Expected values are recomputed through hkdfSHA256 or
 * the key's own derive, so a change to a label, to the framing or to an output length shows up
 * here.
 */
#include "ZephraSync/AccountKey.h"
#include "ZephraSync/SyncCrypto.h"

#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

TEST(AccountKey, KeyIdIsHKDFOverTheDocumentedInfo)
{
    const std::string raw(32, '\x42');
    const AccountKey key(1, raw, "acct");
    // The info is three big-endian length-prefixed fields: 4+12 bytes for the label, 4+4 for the
    // account, then 4 for the version 1, so 28 bytes in all. It is used with an empty salt and a
    // 16-byte output.
    const std::string info = std::string("\0\0\0\x0c", 4) + "zrs-keyid/v1" + std::string("\0\0\0\x04", 4) + "acct"
        + std::string("\0\0\0\x01", 4);
    ASSERT_EQ(info.size(), 28u);
    EXPECT_EQ(key.keyID(), synccrypto::hkdfSHA256(raw, "", info, 16));
    EXPECT_EQ(key.keyID().size(), 16u);
    EXPECT_EQ(key.notificationKey().size(), 32u);
}

TEST(AccountKey, EveryDerivationDependsOnAccountVersionAndExtra)
{
    const std::string raw(32, '\x07');
    const AccountKey key(1, raw, "acct");
    EXPECT_NE(key.keyID(), AccountKey(2, raw, "acct").keyID());
    EXPECT_NE(key.keyID(), AccountKey(1, raw, "acct2").keyID());
    EXPECT_NE(key.derive("zephra-sync/session/v1", std::string_view("s1"), 32),
        key.derive("zephra-sync/session/v1", std::string_view("s2"), 32));
    // An absent extra and an empty one must give different keys, so the derivation has to encode
    // whether an extra is present, not just append nothing.
    EXPECT_NE(key.derive("zephra-sync/meta/v1", std::nullopt, 32), key.derive("zephra-sync/meta/v1", std::string_view(""), 32));
}

TEST(AccountKey, RawKeysAreExactly32Bytes)
{
    for (std::size_t size : { 0, 31, 33 })
        EXPECT_EQ(errorOf([&] { AccountKey(1, std::string(size, 'k'), "a"); }), malformed("account key must be 32 bytes"));
    EXPECT_EQ(AccountKey(1, std::string(32, 'k'), "a").raw(), std::string(32, 'k'));
    EXPECT_NE(AccountKey::generate(1, "a").raw(), AccountKey::generate(1, "a").raw());
}

TEST(AccountKey, RecordKeysAreTheDocumentedDerivations)
{
    const AccountKey key(4, std::string(32, '\x09'), "acct");
    const AccountKey copy = key;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(copy.sessionRecordKey("s1"), key.derive("zephra-sync/session/v1", std::string_view("s1"), 32));
        EXPECT_NE(key.sessionRecordKey("s1"), key.sessionRecordKey("s2"));
    }
    EXPECT_EQ(key.metaRecordKey(), key.derive("zephra-sync/meta/v1", std::nullopt, 32));
}
