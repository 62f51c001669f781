// The devices pane's operations on a real controller and the stand-in service.
#include "SyncTestSupport.h"

#include "../Terminal/TerminalTestSupport.h"
#include "ZephraAppKit/Sync/SyncController.h"
#include "ZephraSync/SyncVault.h"
#include "ZephraSyncTests/DelegatingSyncAPI.h"

#include <gtest/gtest.h>

#include <future>

namespace zephra {
namespace {

using testing::waitUntil;
using namespace synctest;

// A session with no rows, no requests and no effects, enough for `attach`.
struct NullSession final : MirroredSession {
    std::vector<TranscriptItem> rows;
    const std::vector<TranscriptItem>& items() const override { return rows; }
    bool isRunning() const override { return false; }
    Date turnStartedAt() const override { return {}; }
    std::optional<ApprovalRequest> pendingApproval() const override { return std::nullopt; }
    std::optional<QuestionRequest> pendingQuestion() const override { return std::nullopt; }
    std::vector<TodoItem> todos() const override { return {}; }
    PermissionMode permissionMode() const override { return PermissionMode::defaultMode; }
    void submit(const std::string&) override { }
    void selectModel(const std::string&) override { }
    void changeMode(PermissionMode) override { }
    void resolveApproval(bool, ApprovalScope) override { }
    void answerQuestion(const std::optional<std::map<std::string, std::string>>&) override { }
    void stop() override { }
};

// A vault whose load fails once `failNow` is set; it tells `gone` when the
// last reference to it is dropped.
struct FailingVault final : SyncVault {
    // `load` blocks until this is fulfilled and then throws, so the test decides when the old load
    // ends.
    std::shared_future<void> failNow;
    std::promise<void> gone;
    // Set when the vault is destroyed, so the test can wait until its last reference is gone.
    ~FailingVault() override { gone.set_value(); }
    std::optional<SyncVaultState> load() override
    {
        failNow.wait();
        throw std::runtime_error("keyring locked");
    }
    void save(const SyncVaultState&) override { }
    void clear() override { }
};

struct PairingTest : ::testing::Test {
    SyncServiceProcess service;
    std::shared_ptr<SyncAccount> account = make();
    SyncController controller { "Mac", 0.05 };

    std::shared_ptr<SyncAccount> make()
    {
        // Every account made here has the id "acct-1" but its own empty memory vault, so two of
        // them act as separate desktops of one account.
        return std::make_shared<SyncAccount>(service.api(), std::make_shared<MemorySyncVault>(), "acct-1",
            RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 5);
    }
    bool phaseIs(const auto& kind) { return controller.phase().is(kind); }
};

} // namespace

TEST_F(PairingTest, ALoadReplacedByANewerAccountEndsWithoutSayingItLoaded)
{
    std::promise<void> fail;
    auto vault = std::make_shared<FailingVault>();
    vault->failNow = fail.get_future().share();
    auto gone = vault->gone.get_future();
    int loads = 0;
    QObject::connect(&controller, &SyncController::loaded, [&] { ++loads; });
    // The first account, "acct-0", has the failing vault.
    controller.configure(std::make_shared<SyncAccount>(service.api(), std::move(vault), "acct-0",
                             RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 5),
        service.api(), std::make_shared<MemorySyncCursorStore>());
    // This load is now blocked inside the vault's `load`.
    controller.load();
    // The controller is set up again while the old load is still blocked, so that load's result
    // belongs to a replaced set-up.
    controller.configure(account, service.api(), std::make_shared<MemorySyncCursorStore>());
    fail.set_value();
    // The old account goes with the thread of its load, after any call that
    // load posted.
    gone.wait();
    // Once the vault is gone, delivering the posted events runs any callback the old load posted
    // before the checks.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(loads, 0) << "the newer set-up's wait must not end on the old load";
    EXPECT_FALSE(controller.errorMessage()) << "nor its error shown";
    // This load uses the new account's memory vault, so `loaded` fires exactly once.
    controller.load();
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
}

TEST_F(PairingTest, TurningOnPairingAndCancellingShowWhatTheAccountHas)
{
    EXPECT_TRUE(phaseIs(SyncController::Phase::Unavailable {}));
    controller.turnOn(); // no account: nothing
    EXPECT_TRUE(phaseIs(SyncController::Phase::Unavailable {}));
    controller.configure(account, service.api(), std::make_shared<MemorySyncCursorStore>());
    EXPECT_TRUE(phaseIs(SyncController::Phase::Off {}));
    controller.startPairing(); // not on: nothing
    controller.turnOn();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::On {}); }));
    ASSERT_EQ(controller.devices().size(), 1u);
    EXPECT_EQ(controller.myDeviceID(), account->deviceID());

    // A second desktop of the account sees the hint, not the service's text.
    SyncController other("Outro", 0.05);
    other.configure(make(), service.api(), std::make_shared<MemorySyncCursorStore>());
    other.turnOn();
    // Turning on a second desktop of an account that is already set up fails, and it stays Off.
    ASSERT_TRUE(waitUntil([&] { return other.errorMessage().has_value(); }));
    EXPECT_EQ(other.errorMessage(), SyncController::alreadySetUpMessage);
    EXPECT_TRUE(other.phase().is(SyncController::Phase::Off {}));

    // It joins with the code instead, and the first desktop approves.
    controller.startPairing();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::ShowingCode {}); }));
    const auto code = std::get<SyncController::Phase::ShowingCode>(controller.phase().value).code;
    // The code is passed with surrounding spaces and a newline; the join still reaches Confirming.
    other.join("  " + code + "\n");
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::Confirming {}); }));
    // Approval ends the pairing: the other desktop turns On and the list grows to two.
    controller.approve();
    ASSERT_TRUE(waitUntil([&] { return other.phase().is(SyncController::Phase::On {}); }));
    ASSERT_TRUE(waitUntil([&] { return controller.devices().size() == 2; }));

    // Cancelling a pairing nobody answered: back to on, the invite withdrawn.
    controller.startPairing();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::ShowingCode {}); }));
    controller.cancelPairing();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::On {}); }));

    // A joining desktop that cancels is not shown as paired.
    SyncController third("Terceiro", 0.05);
    third.configure(make(), service.api(), std::make_shared<MemorySyncCursorStore>());
    controller.startPairing();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::ShowingCode {}); }));
    // The third desktop cancels without having joined and ends Off; the first desktop still shows
    // its code until cancelled.
    third.cancelPairing();
    ASSERT_TRUE(waitUntil([&] { return third.phase().is(SyncController::Phase::Off {}); }));
    controller.cancelPairing();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::On {}); }));

    // Removing the second desktop; turning off here.
    controller.remove(*other.myDeviceID());
    // On a timeout, the controller's error message is printed with the failure.
    ASSERT_TRUE(waitUntil([&] { return controller.devices().size() == 1; })) << controller.errorMessage().value_or("");
    controller.turnOffHere();
    // The phase, device list and device id are checked right after the call, without waiting.
    EXPECT_TRUE(phaseIs(SyncController::Phase::Off {}));
    EXPECT_TRUE(controller.devices().empty());
    EXPECT_FALSE(controller.myDeviceID());
}

TEST_F(PairingTest, SessionsStillOpenAreMirroredAgainWhenSyncComesBack)
{
    controller.configure(account, service.api(), std::make_shared<MemorySyncCursorStore>());
    controller.turnOn();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::On {}); }));
    // The mirror for "S1" is made while sync is On.
    controller.attach(std::make_shared<NullSession>(), "S1", [] { return std::string("T"); }, "p",
        [] { return std::string("m"); });
    EXPECT_EQ(controller.mirrorCount(), 1u);
    // Signing out drops the mirrors; signing back in brings them back.
    controller.configure(nullptr, nullptr, std::make_shared<MemorySyncCursorStore>());
    EXPECT_EQ(controller.mirrorCount(), 0u);
    controller.configure(account, service.api(), std::make_shared<MemorySyncCursorStore>());
    // Configuring alone does not return to On; `load` is needed after the new set-up.
    controller.load();
    ASSERT_TRUE(waitUntil([&] { return phaseIs(SyncController::Phase::On {}); }));
    ASSERT_TRUE(waitUntil([&] { return controller.mirrorCount() == 1; }));
    // The service holding "S1" for this device shows that the re-created mirror has published
    // again.
    ASSERT_TRUE(waitUntil([&] { return service.api()->session(*account->deviceID(), "S1", {}).has_value(); }));
}

} // namespace zephra
