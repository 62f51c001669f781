/*
 * Tests the JSON form of SyncVaultState and FormerDevice's conversion to and from roster entries.
 * It also tests the three vaults that load, save and clear that state: one behind a SecretStore,
 * one sealed in a file with an AESGCMSealer, and one in memory. A failure to read or decode
 * surfaces as a malformed SyncCryptoError. A vault with nothing saved loads as no state.
 */
#include "ZephraCodeKit/Settings/AESGCMSealer.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraSync/SyncVault.h"

#include "Peers/ScratchFolder.h"
#include "SyncTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

SyncVaultState sampleState()
{
    SyncVaultState state;
    state.accountID = "acct";
    state.deviceID = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The identity starts with a NUL byte, so the JSON form must carry arbitrary bytes, not C
    // strings.
    state.identity = std::string("\0\x01identity", 10);
    state.keys = { { "1", std::string(32, '\x01') }, { "2", std::string(32, '\x02') } };
    state.roster = "roster-stored-form";
    return state;
}

// Each operation throws a keychain error with its own code (7, 8 or 9), so the tests can tell
// which operation the vault reported.
class FailingStore final : public SecretStore {
public:
    std::optional<std::string> read(std::string_view) const override { throw SecretStoreError::keychain(7); }
    void write(std::string_view, std::string_view) override { throw SecretStoreError::keychain(8); }
    void remove(std::string_view) override { throw SecretStoreError::keychain(9); }
};

} // namespace

TEST(SyncVaultState, JSONRoundTripsAndLeavesOutAbsentMembers)
{
    SyncVaultState state = sampleState();
    const auto plain = JSONValue::parse(state.json());
    // Absent optional members are left out of the JSON rather than written as null.
    EXPECT_FALSE(plain.find("commandOrder"));
    EXPECT_FALSE(plain.find("formerDevices"));
    EXPECT_EQ(SyncVaultState::fromJSON(state.json()), state);
    state.commandOrder = "order";
    state.formerDevices = std::vector<FormerDevice> {};
    // An empty former device list is not absent: it is written as [].
    EXPECT_EQ(JSONValue::parse(state.json()).find("formerDevices")->serialized(), "[]");
    EXPECT_EQ(SyncVaultState::fromJSON(state.json()), state);
    state.formerDevices->push_back(FormerDevice("p", "Phone", "ios", std::string(65, '\x04'), 3));
    EXPECT_EQ(SyncVaultState::fromJSON(state.json()), state);
}

TEST(SyncVaultState, AnythingElseIsMalformed)
{
    const std::string good = sampleState().json();
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A changed member value, a renamed key, a prefixed roster value, a non-object, truncated text
    // and empty text all give the same malformed("vault") error.
    for (const auto& bad : { replaced("\"software\"", "\"hardware\""), replaced("\"accountID\"", "\"account\""),
             replaced("\"roster\":\"", "\"roster\":\"!"), std::string("[]"), std::string("{"), std::string() })
        EXPECT_EQ(errorOf([&] { SyncVaultState::fromJSON(bad); }), malformed("vault")) << bad;
    // Null optional members read as absent, unknown members are ignored.
    const auto relaxed = SyncVaultState::fromJSON(replaced("{", "{\"commandOrder\":null,\"extra\":1,"));
    EXPECT_EQ(relaxed, sampleState());
}

TEST(FormerDevice, PlatformTextAndRosterEntry)
{
    const RosterDevice phone { "p", "Phone", RosterDevice::Platform::ios, std::string(65, 'a'), std::string(65, 's'), 99 };
    const FormerDevice former(phone, 4);
    EXPECT_EQ(former.platform, "ios");
    const auto entry = former.rosterDevice();
    ASSERT_TRUE(entry);
    // The roster entry rebuilt from a former device has no agreement key and an addedAt of 0; only
    // the signing key is carried over.
    EXPECT_EQ(entry->agreementKey, "");
    EXPECT_EQ(entry->addedAt, 0u);
    EXPECT_EQ(entry->signingKey, phone.signingKey);
    FormerDevice odd = former;
    odd.platform = "iOS";
    // Platform text must match exactly: "iOS" yields no roster entry.
    EXPECT_FALSE(odd.rosterDevice());
}

TEST(SyncVault, KeychainVaultThroughTheSecretStore)
{
    auto store = std::make_shared<InMemorySecretStore>();
    KeychainSyncVault vault(store, "sync-acct");
    EXPECT_FALSE(vault.load());
    EXPECT_NO_THROW(vault.clear());
    vault.save(sampleState());
    EXPECT_EQ(vault.load(), sampleState());
    // Once the stored entry holds text that is not JSON, load throws instead of returning nothing.
    store->write("not json", "sync-acct");
    EXPECT_EQ(errorOf([&] { vault.load(); }), malformed("vault"));
    vault.clear();
    EXPECT_FALSE(vault.load());

    KeychainSyncVault broken(std::make_shared<FailingStore>(), "sync-acct");
    // Each SecretStore failure becomes a malformed error that names the operation and the keychain
    // code.
    EXPECT_EQ(errorOf([&] { broken.load(); }), malformed("Keychain read failed (7)"));
    EXPECT_EQ(errorOf([&] { broken.save(sampleState()); }), malformed("Keychain write failed (8)"));
    EXPECT_EQ(errorOf([&] { broken.clear(); }), malformed("Keychain delete failed (9)"));
}

TEST(SyncVault, FileVaultSealsAndCreatesItsFolder)
{
    zephra::testing::ScratchFolder scratch;
    const auto sealer = std::make_shared<AESGCMSealer>(std::string(32, 'k'));
    // The folders "deep/er" do not exist yet; save creates them.
    FileSyncVault vault(scratch / "deep/er/vault.sealed", sealer);
    EXPECT_FALSE(vault.load());
    vault.save(sampleState());
    EXPECT_EQ(vault.load(), sampleState());
    // Another key cannot open it: an error, never an empty vault.
    FileSyncVault otherKey(scratch / "deep/er/vault.sealed", std::make_shared<AESGCMSealer>(std::string(32, 'x')));
    EXPECT_EQ(errorOf([&] { otherKey.load(); }), malformed("vault"));
    vault.clear();
    EXPECT_FALSE(vault.load());
    // Clearing a file vault that is already empty does not throw.
    EXPECT_NO_THROW(vault.clear());
}

TEST(SyncVault, MemoryVault)
{
    MemorySyncVault vault;
    EXPECT_FALSE(vault.load());
    vault.save(sampleState());
    EXPECT_EQ(vault.load(), sampleState());
    vault.clear();
    EXPECT_FALSE(vault.load());
}
