// The stand-in service's own rules, which the account tests rely on.
#include "ZephraSync/SignedRoster.h"
#include "ZephraSync/SyncAccount.h"

#include "SyncServiceProcess.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zephra;
using namespace zephra::synctest;

namespace {

std::optional<SyncAPIError> apiError(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SyncAPIError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(SyncServiceStandIn, StaleRosterVersionsLongPollsAndStrangers)
{
    SyncServiceProcess service;
    auto api = service.api();
    SyncAccount mac(api, std::make_shared<MemorySyncVault>(), "acct-1", RosterDevice::Platform::mac);
    mac.setUpAsFirstDevice("Mac");
    const std::string macID = *mac.deviceID();

    // A membership change naming a roster version that moved on: 409.
    const auto created = api->createPairing(macID, {});
    const auto stale = apiError([&] { api->completePairing(macID, created.pairingID, 1, "w", "r", 0, {}); });
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status(), 409);
    const auto revoke = apiError([&] { api->revoke(macID, macID, 2, {}, "r", 7, {}); });
    ASSERT_TRUE(revoke);
    EXPECT_EQ(revoke->code(), "roster_conflict");

    // A long poll waits for the event another request adds.
    api->putSession(macID, "s1", "meta", 1, 1, {});
    std::vector<SyncEventRow> received;
    std::thread poll([&] { received = api->events(macID, "s1", 0, 30, {}); });
    api->addEvents(macID, "s1", { { 1, 1, "ct" } }, {});
    poll.join();
    EXPECT_EQ(received, (std::vector<SyncEventRow> { { 1, 1, "ct" } }));

    // A device the account does not know, and a token the service does not.
    EXPECT_EQ(apiError([&] { api->state("stranger", {}); })->code(), "unknown_device");
    EXPECT_EQ(apiError([&] { service.api("wrong")->state(macID, {}); }), SyncAPIError::unauthorized());
    EXPECT_EQ(api->session(macID, "nothing", {}), std::nullopt);
}
