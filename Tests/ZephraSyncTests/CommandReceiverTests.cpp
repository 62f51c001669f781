/*
 * Checks how the Mac's CommandReceiver takes in the commands the phone's CommandSender posts for
 * session S1: their order, replays, commands from a revoked sender, and age limits. SetUp
 * publishes S1 before each test, because commands are sent for that session. receive passes an
 * optional clock so tests can move time, and the rewriteCommands hook on macAPI lets a test see or
 * alter the command rows the service returns.
 */
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraSync/CommandReceiver.h"
#include "ZephraSync/CommandSender.h"
#include "ZephraSync/SessionPublisher.h"

#include "SyncPairTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

namespace {

struct CommandReceiverTest : PairedDevices {
    // The counter lives in a fresh in-memory preferences store, so each test starts with a new
    // counter.
    CommandSender sender { phone, service.api(),
        std::make_shared<DefaultsCommandCounter>(PreferencesStore::inMemory(), "counter") };

    void SetUp() override
    {
        PairedDevices::SetUp();
        SessionPublisher(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac)
            .publish(SyncEventPayload {}, SyncSessionMeta::make("T", "p", "m", false, false, Date::now(), 0, std::string(32, '\0')));
    }

    std::vector<ReceivedCommand> receive(std::optional<Date> now = std::nullopt)
    {
        return CommandReceiver(mac, macAPI).receive(now, 0);
    }
};

} // namespace

TEST_F(CommandReceiverTest, CommandsArriveOnceInCounterOrder)
{
    const auto first = sender.prepare({ CommandAction::Send { "um" } }, "S1");
    const auto second = sender.prepare({ CommandAction::Stop { "5" } }, "S1");
    // Posted in reverse, yet received below by counter order, so the order follows the number
    // taken at prepare, not the order of posting.
    sender.send(second);
    sender.send(first);
    // Posting the very same command again is done, not an error.
    sender.send(first);
    // The service hands the same rows over twice: the second copy is a replay.
    std::vector<SyncCommandRow> seen;
    // The first fetch is recorded, and a later empty fetch is replaced by it, so the receiver is
    // handed the same rows a second time.
    macAPI->rewriteCommands = [&](std::vector<SyncCommandRow> rows) {
        if (seen.empty())
            seen = rows;
        else if (rows.empty())
            rows = seen;
        return rows;
    };
    const auto received = receive();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].command.action, CommandAction { CommandAction::Send { "um" } });
    EXPECT_EQ(received[1].command.action, CommandAction { CommandAction::Stop { "5" } });
    EXPECT_EQ(received[0].senderID, *phone->deviceID());
    EXPECT_TRUE(receive().empty());
}

TEST_F(CommandReceiverTest, ARemovedPhonesCommandIsNeverAppliedAndGivenUpAfterTenMinutes)
{
    const auto prepared = sender.prepare({ CommandAction::Send { "tarde" } }, "S1");
    sender.send(prepared);
    mac->revoke(*phone->deviceID());
    const Date now = Date::now();
    EXPECT_TRUE(receive(now).empty());
    int pending = 0;
    macAPI->rewriteCommands = [&](std::vector<SyncCommandRow> rows) {
        pending = static_cast<int>(rows.size());
        return rows;
    };
    // The row is kept at 600 seconds; the call at 601 consumes it, so the fetch at 602 sees no
    // rows.
    EXPECT_TRUE(receive(Date::fromUnixSeconds(now.unixSeconds() + 600)).empty());
    EXPECT_EQ(pending, 1); // still unverifiable, still kept
    EXPECT_TRUE(receive(Date::fromUnixSeconds(now.unixSeconds() + 601)).empty());
    EXPECT_TRUE(receive(Date::fromUnixSeconds(now.unixSeconds() + 602)).empty());
    EXPECT_EQ(pending, 0); // given up and consumed
}

TEST_F(CommandReceiverTest, QueuedTooLongIsDroppedAndConsumed)
{
    const Date now = Date::now();
    // One command is sent just over 86400 seconds ago and one just under; only the newer one is
    // delivered, and the stale one is still removed from the queue.
    sender.send({ CommandAction::Send { "velho" } }, "S1", Date::fromUnixSeconds(now.unixSeconds() - 86402));
    sender.send({ CommandAction::Send { "novo" } }, "S1", Date::fromUnixSeconds(now.unixSeconds() - 86300));
    const auto received = receive(now);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command.action, CommandAction { CommandAction::Send { "novo" } });
    EXPECT_TRUE(service.api()->pendingCommands(*mac->deviceID(), 0, {}).empty());
}
