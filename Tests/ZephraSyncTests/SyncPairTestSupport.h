/*
 * Fixture that gives each test a Mac account set up as the first device and a phone already paired
 * to it, both on acct-1 against one service process. The members are declared so that service is
 * built before macAPI and the accounts use it. SetUp then runs the setup and the pairing, and pair
 * can add more devices later. integrityDetail returns the reason of a thrown SyncAccountError, or
 * nullopt if none was thrown.
 */
#pragma once

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncAccountError.h"

#include "DelegatingSyncAPI.h"
#include "SyncServiceProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zephra::synctest {

// A desktop and a phone of one account, paired through the stand-in service;
// the desktop talks through a delegating client a test may steer.
struct PairedDevices : ::testing::Test {
    SyncServiceProcess service;
    std::shared_ptr<DelegatingSyncAPI> macAPI = std::make_shared<DelegatingSyncAPI>(service.api());
    std::shared_ptr<SyncAccount> mac = make(macAPI, RosterDevice::Platform::mac);
    std::shared_ptr<SyncAccount> phone = make(service.api(), RosterDevice::Platform::ios);

    std::shared_ptr<SyncAccount> make(std::shared_ptr<SyncAPI> api, RosterDevice::Platform platform)
    {
        // Each account gets its own empty in-memory vault.
        return std::make_shared<SyncAccount>(std::move(api), std::make_shared<MemorySyncVault>(), "acct-1", platform,
            SyncAccount::preferredIdentity, 0.01, 10);
    }

    void SetUp() override
    {
        mac->setUpAsFirstDevice("Mac");
        pair(phone, "iPhone");
    }

    void pair(const std::shared_ptr<SyncAccount>& device, const std::string& name)
    {
        const auto invite = mac->startPairing();
        const auto ticket = device->join(invite.code(), name);
        mac->approve(mac->waitForAnswer(invite), invite);
        device->waitUntilApproved(ticket);
        // Every pairing ends with a Mac refresh, so tests start from the Mac's latest view.
        mac->refresh();
    }
};

inline std::optional<std::string> integrityDetail(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SyncAccountError& error) {
        return error.reason();
    }
    return std::nullopt;
}

} // namespace zephra::synctest
