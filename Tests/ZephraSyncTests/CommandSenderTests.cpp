/*
 * Covers the phone's side of commands. DefaultsCommandCounter hands out rising numbers and keeps
 * the last one under a preferences key. PreparedCommand reports whether it may still be reused.
 * CommandSender treats posting the same prepared command again as done, but still throws when the
 * service answers addCommand with a conflict of its own.
 */
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraSync/CommandSender.h"
#include "ZephraSync/SessionPublisher.h"

#include "SyncPairTestSupport.h"

using namespace zephra;
using namespace zephra::synctest;

TEST(DefaultsCommandCounter, FollowsTheClockAndNeverRepeats)
{
    struct Case {
        std::optional<std::string> stored;
        double clockSeconds;
        std::uint64_t expected;
    };
    // The results match the larger of the stored value plus one and the clock in milliseconds.
    // 1000.5 s gives 1000500; the stored +41 beats 1 ms, giving 42; 5000000 beats 1000000.
    // Unreadable, empty or negative stored text falls back to the clock.
    const Case cases[] = {
        { std::nullopt, 1000.5, 1000500 },
        { "letters", 1000.5, 1000500 },
        { "", 1000.5, 1000500 },
        { "+41", 0.001, 42 },
        { "5000000", 1000, 5000001 },
        { "-3", 1, 1000 },
    };
    for (const auto& c : cases) {
        auto defaults = PreferencesStore::inMemory();
        if (c.stored)
            defaults->set("k", JSONValue(*c.stored));
        DefaultsCommandCounter counter(defaults, "k", [&] { return Date::fromUnixSeconds(c.clockSeconds); });
        EXPECT_EQ(counter.next(), c.expected);
        EXPECT_EQ(counter.next(), c.expected + 1);
        // The store keeps the last number handed out, as decimal text.
        EXPECT_EQ(defaults->string("k"), std::to_string(c.expected + 1));
    }
}

TEST(PreparedCommand, IsReusableForLessThan540Seconds)
{
    PreparedCommand command;
    command.madeAt = Date::fromUnixSeconds(1000);
    EXPECT_TRUE(command.isReusable(Date::fromUnixSeconds(1539.9)));
    EXPECT_FALSE(command.isReusable(Date::fromUnixSeconds(1540)));
}

using CommandSenderTest = PairedDevices;

TEST_F(CommandSenderTest, OnlyTheServiceHoldingThisVeryCommandCountsAsDone)
{
    SessionPublisher(mac, macAPI, "S1", SessionCursor {}, RecordDirection::fromMac)
        .publish(SyncEventPayload {}, SyncSessionMeta::make("T", "p", "m", false, false, Date::now(), 0, std::string(32, '\0')));
    auto phoneAPI = std::make_shared<DelegatingSyncAPI>(service.api());
    const CommandSender sender(phone, phoneAPI, std::make_shared<DefaultsCommandCounter>(PreferencesStore::inMemory(), "c"),
        [] { return Date::fromUnixSeconds(1700000000.7); });
    const auto prepared = sender.prepare({ CommandAction::Deny { "R" } }, "S1", Date::fromUnixSeconds(1699999999.9));
    // madeAt comes from the sender's clock, not from the date passed to prepare.
    EXPECT_EQ(prepared.madeAt.unixSeconds(), 1700000000.7);
    EXPECT_NE(prepared.cmdNo, 0u);
    sender.send(prepared);
    EXPECT_NO_THROW(sender.send(prepared));

    // Reposting the same command above raised nothing, but a 409 conflict thrown at addCommand
    // propagates as an error.
    phoneAPI->setGate([](const char* operation) {
        if (std::string_view(operation) == "addCommand")
            throw SyncAPIError::server(409, "conflict", "another conflict");
    });
    EXPECT_THROW(sender.send(prepared), SyncAPIError);
    phoneAPI->setGate({});

    // A phone that is no longer set up sends nothing.
    auto stranger = make(service.api(), RosterDevice::Platform::ios);
    const CommandSender strangerSender(stranger, service.api(),
        std::make_shared<DefaultsCommandCounter>(PreferencesStore::inMemory(), "c"));
    EXPECT_THROW(strangerSender.prepare({ CommandAction::Stop {} }, "S1"), SyncAccountError);
}
