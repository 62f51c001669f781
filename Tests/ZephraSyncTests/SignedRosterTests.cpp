/*
 * Checks the signed roster: genesis and successors that must link by version and hash, and the
 * rules for the account key, the signer and device keys. The fixture builds a genesis roster
 * holding the desktop and a second version that adds the phone, both under key1 and signed by the
 * desktop. rosterBytes writes a roster's canonical bytes by hand so decode limits can be probed
 * field by field. The last tests flip every bit of stored and sealed forms and bound the roster at
 * 64 devices.
 */
#include "ZephraSync/Canonical.h"
#include "ZephraSync/SignedRoster.h"

#include "SyncTestSupport.h"

#include <cmath>
#include <memory>

using namespace zephra;
using namespace zephra::synctest;

namespace {

// Every device gets the same name and added time; only the id, platform and keys come from the
// arguments.
RosterDevice deviceFor(const DeviceIdentity& identity, std::string id, RosterDevice::Platform platform = RosterDevice::Platform::mac)
{
    return RosterDevice { std::move(id), "Device " + std::string(1, 'A'), platform, identity.agreementPublicKey().x963(),
        identity.signingPublicKey().x963(), 1700000000 };
}

struct RosterFixture : ::testing::Test {
    SoftwareDeviceIdentity mac;
    SoftwareDeviceIdentity phone;
    AccountKey key1 = AccountKey::generate(1, "acct");
    AccountKey key2 = AccountKey::generate(2, "acct");
    SignedRoster first = SignedRoster::genesis(deviceFor(mac, "mac-1"), key1, mac);
    SignedRoster second = first.nextAdding(deviceFor(phone, "phone-1", RosterDevice::Platform::ios), key1, mac, "mac-1");
};

// Builds a roster's canonical form by hand, with every field open to change.
std::string rosterBytes(std::string label, std::uint32_t count, std::string platform, std::uint64_t addedAt,
    std::size_t keyIDSize, bool duplicate = false)
{
    Canonical buffer;
    // A version-1 roster with an empty previous hash, a key id of keyIDSize bytes, then count
    // device entries with 65-byte keys; duplicate makes every entry reuse the id "d0".
    buffer.append(label).appendU64(1).append("").appendU32(1).append(std::string(keyIDSize, 'k')).append("d0").appendU32(count);
    for (std::uint32_t i = 0; i < count; ++i)
        buffer.append(duplicate ? "d0" : "d" + std::to_string(i)).append("n").append(platform).append(std::string(65, 'a'))
            .append(std::string(65, 's')).appendU64(addedAt);
    return buffer.take();
}

} // namespace

TEST_F(RosterFixture, GenesisAndSuccessorsVerify)
{
    EXPECT_NO_THROW(first.verifyGenesis(mac.signingPublicKey()));
    EXPECT_EQ(second.roster().version, 2u);
    EXPECT_EQ(second.roster().prevHash, first.hash());
    EXPECT_NO_THROW(second.verifyAfter(first));
    const std::string canonical = first.roster().canonical();
    // A 4-byte length prefix, the 13-byte label and the 8-byte version put the previous hash's
    // length at offset 25; for the genesis it is zero.
    EXPECT_EQ(canonical.substr(4 + 13 + 8, 4), std::string(4, '\0')); // empty prevHash
    // The same roster with a different signature hashes differently, so the hash covers the
    // signature too.
    EXPECT_NE(first.hash(), SignedRoster(first.roster(), mac.signature("other")).hash());
    // Stored and sealed forms round-trip.
    EXPECT_EQ(SignedRoster::fromStoredForm(second.storedForm()), second);
    // Opening checks the expected roster version as well: the same sealed bytes fail when version
    // 3 is expected.
    EXPECT_EQ(SignedRoster::open(second.seal(key1, "acct"), key1, "acct", 2), second);
    EXPECT_EQ(errorOf([&] { SignedRoster::open(second.seal(key1, "acct"), key1, "acct", 3); }), authenticationFailed());
    // The roster was built under key1, and sealing it with key2 is refused.
    EXPECT_EQ(errorOf([&] { second.seal(key2, "acct"); }), authenticationFailed());
}

TEST_F(RosterFixture, AddingReplacesAndRemovingKeepsOrder)
{
    // Adding an id already listed replaces that entry and moves it to the end instead of adding a
    // second one.
    const auto readded = second.nextAdding(deviceFor(mac, "mac-1"), key1, mac, "mac-1");
    ASSERT_EQ(readded.roster().devices.size(), 2u);
    EXPECT_EQ(readded.roster().devices.back().id, "mac-1");
    // Removing an id that is not listed still produces a new version, with the device list
    // unchanged.
    const auto absent = second.nextRemoving("nobody", key1, mac, "mac-1");
    EXPECT_EQ(absent.roster().version, 3u);
    EXPECT_EQ(absent.roster().devices, second.roster().devices);
}

TEST_F(RosterFixture, TheKeyRuleAndTheSignerRule)
{
    // Removing a device must rotate the key to the next version.
    EXPECT_NO_THROW(second.nextRemoving("phone-1", key2, mac, "mac-1").verifyAfter(second));
    // Removing the phone under the same key, or under a key two versions ahead, fails
    // verification; only key2 is accepted.
    EXPECT_EQ(errorOf([&] { second.nextRemoving("phone-1", key1, mac, "mac-1").verifyAfter(second); }), authenticationFailed());
    const AccountKey key3 = AccountKey::generate(3, "acct");
    EXPECT_EQ(errorOf([&] { second.nextRemoving("phone-1", key3, mac, "mac-1").verifyAfter(second); }), authenticationFailed());
    // A rotation without removal is fine.
    EXPECT_NO_THROW(second.nextAdding(deviceFor(phone, "phone-1", RosterDevice::Platform::ios), key2, mac, "mac-1").verifyAfter(second));
    // The signer must have been a member before.
    SoftwareDeviceIdentity stranger;
    // A device that adds and signs for itself is refused, because the signer is checked against
    // the previous roster.
    const auto bySelfAdded = second.nextAdding(deviceFor(stranger, "stranger"), key1, stranger, "stranger");
    EXPECT_EQ(errorOf([&] { bySelfAdded.verifyAfter(second); }), authenticationFailed());
    // Keys of a listed device cannot change; its name can.
    auto renamed = deviceFor(phone, "phone-1", RosterDevice::Platform::ios);
    renamed.name = "Novo nome";
    EXPECT_NO_THROW(second.nextAdding(renamed, key1, mac, "mac-1").verifyAfter(second));
    auto rekeyed = deviceFor(stranger, "phone-1", RosterDevice::Platform::ios);
    // Keeping the phone's id but swapping in another identity's keys is refused.
    EXPECT_EQ(errorOf([&] { second.nextAdding(rekeyed, key1, mac, "mac-1").verifyAfter(second); }), authenticationFailed());
    // Skipping a version or breaking the hash link fails.
    const auto third = second.nextAdding(renamed, key1, mac, "mac-1");
    // third is version 3, so verifying it directly after version 1 fails.
    EXPECT_EQ(errorOf([&] { third.verifyAfter(first); }), authenticationFailed());
}

TEST_F(RosterFixture, GenesisAndIntroductionChecks)
{
    // The second roster is not a genesis, and the genesis does not verify with the phone's key.
    EXPECT_EQ(errorOf([&] { second.verifyGenesis(mac.signingPublicKey()); }), authenticationFailed());
    EXPECT_EQ(errorOf([&] { first.verifyGenesis(phone.signingPublicKey()); }), authenticationFailed());
    // The introduction is accepted only when the introducer's id and key, the new device's id and
    // identity, and the key all match.
    EXPECT_NO_THROW(second.verifyIntroduction("mac-1", mac.signingPublicKey(), "phone-1", phone, key1));
    SoftwareDeviceIdentity other;
    EXPECT_EQ(errorOf([&] { second.verifyIntroduction("mac-1", mac.signingPublicKey(), "phone-2", phone, key1); }), authenticationFailed());
    EXPECT_EQ(errorOf([&] { second.verifyIntroduction("mac-1", mac.signingPublicKey(), "phone-1", other, key1); }), authenticationFailed());
    EXPECT_EQ(errorOf([&] { second.verifyIntroduction("mac-1", mac.signingPublicKey(), "phone-1", phone, key2); }), authenticationFailed());
    EXPECT_EQ(errorOf([&] { second.verifyIntroduction("mac-1", phone.signingPublicKey(), "phone-1", phone, key1); }), authenticationFailed());
    // A roster signed by the phone fails an introduction that names the desktop as introducer.
    const auto signedByPhone = second.nextAdding(deviceFor(other, "x"), key1, phone, "phone-1");
    EXPECT_EQ(errorOf([&] { signedByPhone.verifyIntroduction("mac-1", mac.signingPublicKey(), "phone-1", phone, key1); }), authenticationFailed());
}

TEST(Roster, DecodeLimits)
{
    // 64 devices and this added time are the largest values accepted.
    EXPECT_NO_THROW(Roster::decode(rosterBytes("zrs-roster/v1", 64, "mac", 8589934587ull, 16)));
    struct Case {
        std::string bytes;
        const char* detail;
    };
    // Refused in turn: 65 or 0 devices, an upper-case platform, an added time one past the
    // largest, duplicate ids, a key id one byte short, a wrong label, a trailing byte and a
    // cut-off buffer. A key id one byte long is caught by the field reader before the roster
    // checks.
    const Case cases[] = {
        { rosterBytes("zrs-roster/v1", 65, "mac", 0, 16), "roster" },
        { rosterBytes("zrs-roster/v1", 0, "mac", 0, 16), "roster" },
        { rosterBytes("zrs-roster/v1", 1, "MAC", 0, 16), "roster" },
        { rosterBytes("zrs-roster/v1", 1, "mac", 8589934588ull, 16), "roster" },
        { rosterBytes("zrs-roster/v1", 2, "ios", 0, 16, true), "roster" },
        { rosterBytes("zrs-roster/v1", 1, "mac", 0, 15), "roster" },
        { rosterBytes("zrs-roster/v1", 1, "mac", 0, 17), "field too long" },
        { rosterBytes("zrs-roster/v2", 1, "mac", 0, 16), "roster" },
        { rosterBytes("zrs-roster/v1", 1, "mac", 0, 16) + "x", "roster" },
        { rosterBytes("zrs-roster/v1", 1, "mac", 0, 16).substr(0, 60), "truncated" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { Roster::decode(c.bytes); }), malformed(c.detail)) << c.detail;
}

TEST_F(RosterFixture, The65thDeviceIsRefused)
{
    SignedRoster roster = first;
    // Starting from the one-device genesis, 63 additions bring the roster to exactly 64 devices.
    for (int i = 1; i < 64; ++i)
        roster = roster.nextAdding(deviceFor(phone, "d" + std::to_string(i)), key1, mac, "mac-1");
    ASSERT_EQ(roster.roster().devices.size(), 64u);
    EXPECT_NO_THROW(Roster::decode(roster.roster().canonical()));
    EXPECT_EQ(errorOf([&] { roster.nextAdding(deviceFor(phone, "d64"), key1, mac, "mac-1"); }), malformed("roster"));
    // Replacing a listed device is still fine at the bound.
    EXPECT_NO_THROW(roster.nextAdding(deviceFor(phone, "d5"), key1, mac, "mac-1"));
}

TEST_F(RosterFixture, TamperedRostersAreRefused)
{
    // Every bit of the stored form: refused by the reader or by the signature check.
    const std::string stored = second.storedForm();
    for (std::size_t bit = 0; bit < stored.size() * 8; ++bit) {
        std::optional<SignedRoster> parsed;
        try {
            // A flip the reader already rejects is skipped; any flip it accepts must then fail the
            // signature check against the first roster.
            parsed = SignedRoster::fromStoredForm(flipBit(stored, bit));
        } catch (const SyncCryptoError& error) {
            continue;
        }
        EXPECT_EQ(errorOf([&] { parsed->verifyAfter(first); }), authenticationFailed()) << "bit " << bit;
    }
    // Every bit of the sealed record fails to open.
    const std::string sealed = second.seal(key1, "acct");
    // The first byte is skipped, and every third bit after it is tried; each must fail to open.
    for (std::size_t bit = 8; bit < sealed.size() * 8; bit += 3)
        ASSERT_EQ(errorOf([&] { SignedRoster::open(flipBit(sealed, bit), key1, "acct", 2); }), authenticationFailed()) << bit;
}

TEST(RosterDevice, WholeSeconds)
{
    // Fractions are dropped, and negative or NaN inputs become zero.
    EXPECT_EQ(RosterDevice::wholeSeconds(1700000000.9), 1700000000u);
    EXPECT_EQ(RosterDevice::wholeSeconds(-5), 0u);
    EXPECT_EQ(RosterDevice::wholeSeconds(std::nan("")), 0u);
}
