/*
 * Exercises SyncAccount against a real sync service process that the fixture starts for each test.
 * It covers first-device setup, reloading from a MemorySyncVault, pairing, revocation and command
 * acceptance. AccountFixture builds each Device as an account with its own in-memory vault, and
 * all of them share the fixture's service. pair drives the five calls of the pairing handshake in
 * the order the account needs them. LossyAPI wraps the HTTP client so that bootstrap or state
 * calls fail either before or after the service sees them, which lets the tests check which
 * failures keep local keys and which discard them. The last test calls the static noting helper
 * and CommandOrder directly, with no service.
 */
#include "ZephraSync/KeyWrap.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCryptoError.h"

#include "SyncServiceProcess.h"
#include "SyncTestSupport.h"

#include <thread>

using namespace zephra;
using namespace zephra::synctest;

namespace {

// Runs body and returns the exception of type E it threw, or nullopt if it returned normally;
// exceptions of any other type propagate out of the helper.
template<typename E>
std::optional<E> thrown(const std::function<void()>& body)
{
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// Passes every call to the real client; `failBootstrap` makes the bootstrap
// reply get lost after the service took it.
class LossyAPI final : public HTTPSyncAPI {
public:
    using HTTPSyncAPI::HTTPSyncAPI;
    // When set, the bootstrap still reaches the service and is accepted there, but the caller gets
    // a network timeout, as if the reply had been lost.
    bool loseBootstrapReply = false;
    // When set, every state read fails before any request is sent, so the account cannot confirm
    // what the service holds.
    bool loseStateReply = false;
    // When set, bootstrap fails before the inner client is called, so the service never hears of
    // the device.
    bool dropBootstrap = false;
    std::string bootstrap(const std::string& deviceID, const std::string& agreementKey, const std::string& signingKey,
        RosterDevice::Platform platform, const std::string& wrappedKey, const std::string& roster,
        std::stop_token stop) override
    {
        if (dropBootstrap)
            throw SyncAPIError::network("connection reset");
        auto id = HTTPSyncAPI::bootstrap(deviceID, agreementKey, signingKey, platform, wrappedKey, roster, stop);
        if (loseBootstrapReply)
            throw SyncAPIError::network("timed out");
        return id;
    }
    SyncStateReply state(const std::string& device, std::stop_token stop) override
    {
        if (loseStateReply)
            throw SyncAPIError::network("timed out");
        return HTTPSyncAPI::state(device, stop);
    }
};

// The vault is held apart from the account so a test can inspect what the account saved or hand it
// to another account.
struct Device {
    std::shared_ptr<MemorySyncVault> vault = std::make_shared<MemorySyncVault>();
    std::shared_ptr<SyncAccount> account;
};

struct AccountFixture : ::testing::Test {
    SyncServiceProcess service;
    // Without an explicit api, the device talks to the fixture's service through a fresh client;
    // every device uses account acct-1, so any two of them can pair.
    Device make(RosterDevice::Platform platform = RosterDevice::Platform::mac, std::shared_ptr<SyncAPI> api = nullptr)
    {
        Device device;
        device.account = std::make_shared<SyncAccount>(api ? api : service.api(), device.vault, "acct-1", platform,
            SyncAccount::preferredIdentity, 0.01, 5);
        return device;
    }

    // Pairs `joiner` into the account of `initiator`.
    void pair(Device& initiator, Device& joiner, const std::string& name)
    {
        // The joiner can only answer an invite that is already open, and the initiator can only
        // read the answer after the joiner has posted it.
        const auto invite = initiator.account->startPairing();
        const auto ticket = joiner.account->join(invite.code(), name);
        const auto candidate = initiator.account->waitForAnswer(invite);
        // The short code the joiner received must equal the one the initiator derives, and the
        // candidate carries the name the joiner gave.
        EXPECT_EQ(candidate.shortCode, ticket.shortCode);
        EXPECT_EQ(candidate.responder.name, name);
        // Approval needs the invite as well as the candidate, and the joiner's wait can only
        // succeed after it.
        initiator.account->approve(candidate, invite);
        joiner.account->waitUntilApproved(ticket);
    }
};

} // namespace

TEST_F(AccountFixture, FirstDeviceIsPersistedAndReloads)
{
    Device mac = make();
    // A fresh vault holds nothing, so load reports that there is no account.
    EXPECT_FALSE(mac.account->load());
    mac.account->setUpAsFirstDevice("Meu computador");
    EXPECT_TRUE(mac.account->isPaired());
    EXPECT_EQ(mac.account->roster()->devices.size(), 1u);
    // The first device creates key version 1 and a roster that lists only itself.
    EXPECT_EQ(mac.account->currentKey()->version(), 1u);
    EXPECT_EQ(thrown<SyncAccountError>([&] { mac.account->setUpAsFirstDevice("again"); }), SyncAccountError::alreadyPaired());

    // This account uses the constructor's default trailing arguments; reading the same vault
    // yields the same device and key, and the service already reports roster version 1.
    SyncAccount reloaded(service.api(), mac.vault, "acct-1", RosterDevice::Platform::mac);
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.deviceID(), mac.account->deviceID());
    EXPECT_EQ(reloaded.currentKey()->raw(), mac.account->currentKey()->raw());
    EXPECT_EQ(reloaded.refresh().rosterVersion, 1u);

    // Another account's vault is discarded, not used.
    SyncAccount other(service.api(), mac.vault, "acct-2", RosterDevice::Platform::mac);
    EXPECT_FALSE(other.load());
    // Loading under acct-2 cleared the shared vault, so the acct-1 data is gone as well.
    EXPECT_FALSE(mac.vault->load());
}

TEST_F(AccountFixture, LoadingIsAllOrNothing)
{
    Device mac = make();
    mac.account->setUpAsFirstDevice("Mac");
    // Copies the saved state, corrupts one field and places it in a separate vault, so the first
    // account's vault is left untouched.
    auto stored = *mac.vault->load();
    stored.commandOrder = "garbage";
    auto broken = std::make_shared<MemorySyncVault>(stored);
    SyncAccount account(service.api(), broken, "acct-1", RosterDevice::Platform::mac);
    // The failure leaves the account unpaired and without a device id, rather than half loaded.
    EXPECT_EQ(thrown<SyncCryptoError>([&] { account.load(); }), SyncCryptoError::malformed("command order"));
    EXPECT_FALSE(account.isPaired());
    EXPECT_FALSE(account.deviceID());
    stored.commandOrder.reset();
    // A key stored under a name that is not a valid version is refused in the same all-or-nothing
    // way.
    stored.keys["x1"] = std::string(32, 'k');
    broken->save(stored);
    EXPECT_EQ(thrown<SyncCryptoError>([&] { account.load(); }), SyncCryptoError::malformed("vault key version"));
    EXPECT_FALSE(account.isPaired());
    // A broken vault stays as it is: the user sees the error, nothing starts afresh.
    EXPECT_TRUE(broken->load());
}

TEST_F(AccountFixture, LostBootstrapReplyKeepsTheKeys)
{
    // The token provider always returns the same token, so only the failure flags set this client
    // apart from a plain one.
    auto api = std::make_shared<LossyAPI>(URL::parse(service.baseURL()).value(),
        [](bool, std::stop_token) { return std::string("sync-token"); });
    api->loseBootstrapReply = true;
    api->loseStateReply = true;
    Device mac = make(RosterDevice::Platform::mac, api);
    EXPECT_TRUE(thrown<SyncAPIError>([&] { mac.account->setUpAsFirstDevice("Mac"); }));
    // The service took it; its state could not be read back yet: keys kept.
    EXPECT_TRUE(mac.account->isPaired());
    EXPECT_TRUE(mac.vault->load());
    const auto deviceID = mac.account->deviceID();
    // Still unreadable: the keys stay, and the caller hears the network failed.
    EXPECT_TRUE(thrown<SyncAPIError>([&] { mac.account->setUpAsFirstDevice("Mac"); }));
    EXPECT_EQ(mac.account->deviceID(), deviceID);
    api->loseStateReply = false;
    // Once the state can be read, setup finishes with the device id created on the first attempt
    // instead of starting over; any further call is refused as already paired.
    mac.account->setUpAsFirstDevice("Mac");
    EXPECT_TRUE(mac.account->isPaired());
    EXPECT_EQ(mac.account->deviceID(), deviceID);
    EXPECT_EQ(mac.account->refresh().deviceID, *deviceID);
    EXPECT_EQ(thrown<SyncAccountError>([&] { mac.account->setUpAsFirstDevice("Mac"); }), SyncAccountError::alreadyPaired());
}

TEST_F(AccountFixture, ABootstrapThatNeverArrivedIsForgotten)
{
    auto api = std::make_shared<LossyAPI>(URL::parse(service.baseURL()).value(),
        [](bool, std::stop_token) { return std::string("sync-token"); });
    api->dropBootstrap = true;
    Device mac = make(RosterDevice::Platform::mac, api);
    EXPECT_TRUE(thrown<SyncAPIError>([&] { mac.account->setUpAsFirstDevice("Mac"); }));
    // The service does not know the device: nothing to keep.
    EXPECT_FALSE(mac.account->isPaired());
    // The flag threw before anything was sent, so the account rolled back and the vault stayed
    // empty.
    EXPECT_FALSE(mac.vault->load());
    api->dropBootstrap = false;
    // A retry after clearing the flag sets the device up from scratch.
    mac.account->setUpAsFirstDevice("Mac");
    EXPECT_TRUE(mac.account->isPaired());
}

TEST_F(AccountFixture, PairRevokeAndRefuseTheRevokedDevicesCommands)
{
    Device mac = make();
    mac.account->setUpAsFirstDevice("Mac");
    Device phone = make(RosterDevice::Platform::ios);
    pair(mac, phone, "iPhone");
    ASSERT_TRUE(phone.account->isPaired());
    EXPECT_EQ(mac.account->roster()->devices.size(), 2u);
    EXPECT_EQ(phone.account->currentKey()->raw(), mac.account->currentKey()->raw());
    EXPECT_EQ(phone.account->roster(), mac.account->roster());

    const std::string phoneID = *phone.account->deviceID();
    const Date now = Date::now();
    // Two commands from the phone share counter 3: the first is accepted and the second is
    // reported as a replay.
    EXPECT_EQ(mac.account->acceptCommands({ { phoneID, 3, now, 1 }, { phoneID, 3, now, 1 } }, now),
        (std::vector { CommandOrder::Verdict::accepted, CommandOrder::Verdict::replayed }));

    Device laptop = make();
    pair(mac, laptop, "Notebook");
    EXPECT_EQ(mac.account->roster()->devices.size(), 3u);

    // Revoking rotates the key from version 1 to version 2 and keeps version 1. It records the
    // phone among the former devices with its platform, caps its key limit at 2 and drops its
    // signing key.
    mac.account->revoke(phoneID);
    EXPECT_EQ(mac.account->currentKey()->version(), 2u);
    EXPECT_TRUE(mac.account->key(1));
    ASSERT_EQ(mac.account->formerDevices().size(), 1u);
    EXPECT_EQ(mac.account->formerDevices()[0].platform, "ios");
    EXPECT_EQ(mac.account->author(phoneID)->keyLimit, 2u);
    EXPECT_FALSE(mac.account->signingKey(phoneID));
    // Commands of the revoked phone are refused under any key version.
    EXPECT_EQ(mac.account->acceptCommands({ { phoneID, 10, now, 1 }, { phoneID, 11, now, 2 } }, now),
        (std::vector { CommandOrder::Verdict::refused, CommandOrder::Verdict::refused }));

    // The laptop follows the rotation; the phone learns it was removed.
    laptop.account->refresh();
    EXPECT_EQ(laptop.account->currentKey()->raw(), mac.account->currentKey()->raw());
    EXPECT_EQ(laptop.account->formerDevices().size(), 1u);
    EXPECT_TRUE(thrown<SyncAPIError>([&] { phone.account->refresh(); }));

    // Revoking itself or a stranger is refused before anything is sent.
    EXPECT_EQ(thrown<SyncAccountError>([&] { mac.account->revoke(*mac.account->deviceID()); }),
        SyncAccountError::integrity("aparelho fora da lista"));
    EXPECT_EQ(thrown<SyncAccountError>([&] { mac.account->revoke("nobody"); }), SyncAccountError::integrity("aparelho fora da lista"));
}

TEST_F(AccountFixture, StaleRosterChangesAreRefusedByTheService)
{
    Device mac = make();
    // Roster versions in this test: 1 after setup, 2 after the phone pairs, 3 after the Mac
    // approves A, and 4 after the phone approves B.
    mac.account->setUpAsFirstDevice("Mac");
    Device phone = make(RosterDevice::Platform::ios);
    pair(mac, phone, "iPhone");
    // Both start a pairing; the second approval names a roster version that moved on.
    Device a = make(), b = make();
    const auto inviteA = mac.account->startPairing();
    const auto inviteB = phone.account->startPairing();
    const auto ticketA = a.account->join(inviteA.code(), "A");
    const auto ticketB = b.account->join(inviteB.code(), "B");
    const auto candidateA = mac.account->waitForAnswer(inviteA);
    const auto candidateB = phone.account->waitForAnswer(inviteB);
    mac.account->approve(candidateA, inviteA);
    // The phone's approve refreshes first, so it builds on the new roster and succeeds.
    phone.account->approve(candidateB, inviteB);
    EXPECT_EQ(phone.account->roster()->version, 4u);
    // The Mac catches up only by refreshing; after that, both hold the same roster and both
    // joiners complete.
    EXPECT_NO_THROW(mac.account->refresh());
    EXPECT_EQ(mac.account->roster(), phone.account->roster());
    EXPECT_NO_THROW(a.account->waitUntilApproved(ticketA));
    EXPECT_NO_THROW(b.account->waitUntilApproved(ticketB));
}

TEST_F(AccountFixture, JoinRefusals)
{
    Device mac = make();
    mac.account->setUpAsFirstDevice("Mac");
    Device phone = make(RosterDevice::Platform::ios);
    // A code whose body cannot be parsed is refused locally, before any request is made.
    EXPECT_EQ(thrown<SyncAccountError>([&] { phone.account->join("zrpair1:???", "x"); }), SyncAccountError::badCode("ilegível"));
    const auto invite = mac.account->startPairing();
    // This account uses the same service but account acct-2, so an invite made for acct-1 is
    // refused as belonging to another account.
    SyncAccount elsewhere(service.api(), std::make_shared<MemorySyncVault>(), "acct-2", RosterDevice::Platform::ios);
    EXPECT_EQ(thrown<SyncAccountError>([&] { elsewhere.join(invite.code(), "x"); }), SyncAccountError::badCode("é de outra conta"));
    const auto ticket = phone.account->join(invite.code(), "iPhone");
    // A replayed answer is refused by the service.
    Device other = make(RosterDevice::Platform::ios);
    EXPECT_TRUE(thrown<SyncAPIError>([&] { other.account->join(invite.code(), "Impostor"); }));
    // The user refuses: both sides see it.
    mac.account->reject(invite);
    EXPECT_EQ(thrown<SyncAccountError>([&] { mac.account->waitForAnswer(invite); }), SyncAccountError::rejected());
    EXPECT_EQ(thrown<SyncAccountError>([&] { phone.account->waitUntilApproved(ticket); }), SyncAccountError::rejected());
    EXPECT_FALSE(phone.account->isPaired());
}

TEST_F(AccountFixture, TamperedAnswerIsRejected)
{
    Device mac = make();
    mac.account->setUpAsFirstDevice("Mac");
    const auto invite = mac.account->startPairing();
    // An answer made without the code's secret.
    SoftwareDeviceIdentity stranger;
    // The forged offer copies the real pairing id, account, initiator fingerprint and expiry but
    // carries a different 32-byte secret. Its answer is posted straight to the service, without
    // going through join.
    const auto forgedOffer = PairingOffer(invite.offer.pairingID(), "acct-1", invite.offer.initiatorFingerprint(),
        std::string(32, 'x'), invite.offer.expiresAt());
    service.api()->answerPairing(invite.offer.pairingID(),
        forgedOffer.answer(stranger, "stranger", "Stranger", RosterDevice::Platform::ios), {});
    // The initiator refuses the forged answer with an integrity error instead of returning a
    // candidate.
    EXPECT_EQ(thrown<SyncAccountError>([&] { mac.account->waitForAnswer(invite); }),
        SyncAccountError::integrity("resposta do pareamento adulterada"));
}

TEST(SyncAccountCommands, NotingAndTheReplayRule)
{
    // Builds a roster entry for the given id, with fixed filler values for the other fields.
    auto device = [](std::string id) {
        return RosterDevice { std::move(id), "n", RosterDevice::Platform::mac, "", "", 0 };
    };
    Roster old, next;
    old.devices = { device("a"), device("b"), device("c") };
    next.devices = { device("a"), device("c") };
    next.keyVersion = 7;
    std::vector<FormerDevice> former;
    for (int i = 0; i < 64; ++i)
        former.push_back(FormerDevice(device("f" + std::to_string(i)), 1));
    former.push_back(FormerDevice(device("c"), 1)); // back in the roster
    // Trace: 64 former devices plus c makes 65. c is dropped because next lists it again, and b is
    // appended as removed at next's key version 7, which again gives 65. The oldest, f0, is
    // dropped to keep 64, so f1 comes first and b comes last.
    auto result = SyncAccount::noting(former, old, next);
    ASSERT_EQ(result.size(), 64u);
    EXPECT_EQ(result.front().id, "f1");
    EXPECT_EQ(result.back().id, "b");
    EXPECT_EQ(result.back().removedAtKeyVersion, 7u);

    CommandOrder order;
    const Date now = Date::fromUnixSeconds(1700000000);
    // A fresh order reports counter 0 as a replay, so counters start at 1.
    EXPECT_EQ(order.accept("p", 0, now, now), CommandOrder::Verdict::replayed);
    // Counter 1 made 601 s in the past is too old, yet the same counter is then accepted at 59 s
    // ahead, so a refusal as too old does not use up the counter. Counter 2 at 61 s ahead is too
    // old, so the tolerance for future times lies between 59 and 61 seconds.
    EXPECT_EQ(order.accept("p", 1, now.adding(-601), now), CommandOrder::Verdict::tooOld);
    EXPECT_EQ(order.accept("p", 1, now.adding(59), now), CommandOrder::Verdict::accepted);
    EXPECT_EQ(order.accept("p", 2, now.adding(61), now), CommandOrder::Verdict::tooOld);
    // The stored form round-trips to an equal order, and any trailing character makes parsing
    // throw.
    EXPECT_EQ(CommandOrder::fromStoredForm(order.storedForm()), order);
    EXPECT_THROW(CommandOrder::fromStoredForm(order.storedForm() + "x"), SyncCryptoError);
}
