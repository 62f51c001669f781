/*
 * Checks NotificationSealer, which seals a notice under an account key into a fixed 545-byte blob.
 * The blob opens with a keyring that holds notification keys by version for one account. The tests
 * pin the fixed size, fresh output for each seal, truncation of oversized fields, and the errors
 * for foreign or damaged input.
 */
#include "ZephraSync/NotificationSealer.h"
#include "ZephraSync/SyncCryptoError.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::synctest;

namespace {

AccountKey key(std::uint32_t version = 3, std::string account = "acct-1")
{
    // Uses 32 bytes of 0x11 as raw key material, with version 3 and account acct-1 by default, so
    // every call makes the same key.
    return AccountKey(version, std::string(32, 0x11), std::move(account));
}

NotificationKeyring keyring(const AccountKey& k)
{
    // A keyring for one account that holds only this key's version.
    return { k.accountID(), { { k.version(), k.notificationKey() } } };
}

std::string repeated(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(NotificationSealer, EveryNoticeIs545BytesAndOpensWithTheKeyring)
{
    const SyncNotice small { SyncNotice::Kind::finished, "Título · proj", "Turno terminado.", "S1" };
    const auto sealed = NotificationSealer::seal(small, key());
    EXPECT_EQ(sealed.size(), 545u);
    // Sealing twice gives different bytes, while opening still gives the same notice.
    EXPECT_NE(sealed, NotificationSealer::seal(small, key()));
    EXPECT_EQ(NotificationSealer::open(sealed, keyring(key())), small);

    const SyncNotice big { SyncNotice::Kind::attention, repeated("t", 100), repeated("ç", 1000), repeated("s", 129) };
    const auto opened = NotificationSealer::open(NotificationSealer::seal(big, key()), keyring(key()));
    EXPECT_EQ(opened.sessionID, repeated("s", 128) + "…");
    // Oversized fields are cut and marked with the three-byte ellipsis: the session id is cut to
    // 128 bytes and the title to 80.
    EXPECT_EQ(opened.title, repeated("t", 80) + "…");
    // 240 two-byte letters do not fit: the body shrinks by quarters, whole letters only.
    EXPECT_EQ(opened.body.rfind("…"), opened.body.size() - 3);
    EXPECT_LT(opened.body.size(), 240u * 2);
    // ç takes two bytes and … takes three, so a body of whole letters plus the ellipsis always has
    // an odd length.
    EXPECT_EQ(opened.body.size() % 2, 1u);
}

TEST(NotificationSealer, RefusesWhatIsNotANoticeOfThisAccount)
{
    const auto sealed = NotificationSealer::seal({ SyncNotice::Kind::finished, "a", "b", "c" }, key());
    struct Case {
        std::string data;
        NotificationKeyring ring;
        SyncCryptoError error;
    };
    std::string wrongFormat = sealed;
    wrongFormat[0] = '\x02';
    // 544 or 546 bytes, or a first byte of 2, is a format fault. A different key version, a
    // flipped bit at byte 40 or another account fails authentication.
    const Case cases[] = {
        { sealed.substr(0, 544), keyring(key()), malformed("notice format") },
        { sealed + "x", keyring(key()), malformed("notice format") },
        { wrongFormat, keyring(key()), malformed("notice format") },
        { sealed, keyring(key(4)), authenticationFailed() },
        { flipBit(sealed, 8 * 40), keyring(key()), authenticationFailed() },
        { sealed, keyring(key(3, "acct-2")), authenticationFailed() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { NotificationSealer::open(c.data, c.ring); }), c.error);
}
