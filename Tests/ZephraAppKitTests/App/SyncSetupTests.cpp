// The per-account set-up of sync, chat and studio, over recording parts.

#include "ZephraAppKit/App/SyncSetup.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zephra;
using Owner = SyncSetup::Owner;

namespace {

// Records what the set-up builds; loads end when the test says so.
struct Recorder {
    // events logs each part call in order. loads keeps the Done callbacks from loadSync so the
    // test decides when a load ends. studio mirrors what studioOwner reports, and cancelled counts
    // calls to the cancel function each load returns.
    std::vector<std::string> events;
    std::vector<SyncSetup::Done> loads;
    std::optional<Owner> studio;
    int cancelled = 0;

    // Every part captures this, so the Recorder must outlive the SyncSetup using them.
    // makeChatStore returns null, so the tests follow only the calls, not a working store.
    SyncSetup::Parts parts()
    {
        SyncSetup::Parts p;
        p.configureSync = [this](const Owner& o, const ZephraAccess&, const SyncSetup::AccountFiles& files) {
            events.push_back("sync " + o.accountID + " " + files.syncCursors.filename().string());
            return SyncSetup::AccountSync {};
        };
        p.signOutSync = [this] { events.push_back("sync off"); };
        // The returned function is what SyncSetup calls to cancel this load.
        p.loadSync = [this](SyncSetup::Done loaded) {
            events.push_back("load");
            loads.push_back(std::move(loaded));
            return std::function<void()>([this] { ++cancelled; });
        };
        p.makeChatStore = [this](const Owner& o, const ZephraAccess&, const SyncSetup::AccountFiles& files,
                              const SyncSetup::AccountSync&, const std::string& model) -> std::shared_ptr<ChatStore> {
            events.push_back("chat " + o.accountID + " " + files.chatFolder.filename().string() + " " + model);
            return nullptr;
        };
        p.setChatStore = [this](std::shared_ptr<ChatStore>) { events.push_back("chat set"); };
        p.studioOwner = [this] { return studio; };
        p.makeStudio = [this](const Owner& o, const ZephraAccess&) {
            studio = o;
            events.push_back("studio " + o.accountID);
        };
        p.dropStudio = [this] {
            studio.reset();
            events.push_back("studio off");
        };
        return p;
    }
};

ZephraAccess access(const std::string& site)
{
    // The token callback returns "token" whatever its arguments.
    return { URL::parse(site).value(), [](bool, std::stop_token) -> std::string { return "token"; } };
}

} // namespace

TEST(SyncSetup, EachAccountHasFilesOfItsOwn)
{
    // Every name carries the account id: sync-cursors-u1.json, chat-marks-u1.json, folder chats-u1
    // and vault account sync-u1.
    auto a = SyncSetup::AccountFiles::of("/support", "u1");
    EXPECT_EQ(a.syncCursors, "/support/sync-cursors-u1.json");
    EXPECT_EQ(a.chatMarks, "/support/chat-marks-u1.json");
    EXPECT_EQ(a.chatFolder, "/support/chats-u1");
    EXPECT_EQ(a.vaultAccount, "sync-u1");
    EXPECT_NE(SyncSetup::AccountFiles::of("/support", "u2"), a);
}

TEST(SyncSetup, TheDefaultChatModel)
{
    ZephraModelList withDefault { { { "m1" }, { "m2" } }, "m2" };
    ZephraModelList withoutDefault { { { "m1" }, { "m2" } }, std::nullopt };
    struct Case {
        std::optional<std::string> stored;
        std::optional<ZephraModelList> models;
        std::string model;
    };
    // A stored model wins. Otherwise the list's default (m2) is used, and with no default the
    // first model (m1). An empty list or no list gives "".
    const Case cases[] = {
        { "chosen", withDefault, "chosen" },
        { std::nullopt, withDefault, "m2" },
        { std::nullopt, withoutDefault, "m1" },
        { std::nullopt, ZephraModelList {}, "" },
        { std::nullopt, std::nullopt, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncSetup::defaultChatModel(c.stored, c.models), c.model);
}

TEST(SyncSetup, TheSameAccountTwiceBuildsOnceAndBothWaitForTheSameLoad)
{
    Recorder r;
    SyncSetup setup("/support", r.parts());
    int first = 0;
    int second = 0;
    // The first call for u1 runs the parts in this order: configure sync, make and set the chat
    // store, make the studio, then start the load. The second call for the same owner adds no
    // events and no load; its callback waits on the first's load.
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, "m", [&] { ++first; });
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, "m", [&] { ++second; });
    EXPECT_EQ(r.events, (std::vector<std::string> { "sync u1 sync-cursors-u1.json", "chat u1 chats-u1 m", "chat set",
                            "studio u1", "load" }));
    EXPECT_EQ(first + second, 0) << "both wait for the load";
    ASSERT_EQ(r.loads.size(), 1u);
    // Ending the one load releases both waiters once each and clears loading().
    r.loads[0]();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(setup.loading());
    int third = 0;
    // Once loaded, the callback runs at once and no new load starts.
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, "m", [&] { ++third; });
    EXPECT_EQ(third, 1) << "loaded already: nothing to wait for";
    EXPECT_EQ(r.loads.size(), 1u);
}

TEST(SyncSetup, AnotherSiteIsAnotherAccountAndCancelsTheEarlierLoad)
{
    Recorder r;
    SyncSetup setup("/support", r.parts());
    int first = 0;
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, std::nullopt, [&] { ++first; });
    // The same id on another site is a new owner. The old load is cancelled once and its waiter
    // released at once. A second load and a second studio for u1 are made.
    setup.configure("u1", access("https://staging.tessaly.example"), std::nullopt, std::nullopt);
    EXPECT_EQ(r.cancelled, 1);
    EXPECT_EQ(first, 1) << "the replaced load lets its waiter go";
    EXPECT_EQ(r.loads.size(), 2u);
    EXPECT_EQ(setup.owner()->site, "https://staging.tessaly.example");
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "studio u1"), 2) << "a studio store per account";
    // loads[0] is the cancelled Done; calling it must not end the current load.
    r.loads[0](); // the cancelled load ending late changes nothing
    EXPECT_TRUE(setup.loading());
}

TEST(SyncSetup, SigningOutClearsEverythingAndSigningInAgainRebuilds)
{
    Recorder r;
    SyncSetup setup("/support", r.parts());
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, std::nullopt);
    r.loads[0]();
    r.events.clear();
    int done = 0;
    // A null account signs out: sync off, the chat store is set again, and the studio is dropped.
    // The callback runs at once, and no owner is left.
    setup.configure(std::nullopt, access("https://tessaly.example"), std::nullopt, std::nullopt, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(setup.owner());
    EXPECT_FALSE(r.studio);
    EXPECT_EQ(r.events, (std::vector<std::string> { "sync off", "chat set", "studio off" }));
    r.events.clear();
    // Signing in again starts over from sync configuration and builds a new studio.
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, std::nullopt);
    EXPECT_EQ(r.events.front(), "sync u1 sync-cursors-u1.json");
    EXPECT_TRUE(r.studio) << "a new studio store after signing in again";
}

TEST(SyncSetup, MissingPartsLeaveTheirSlotsEmpty)
{
    // With no parts, configure still records the owner and finishes at once, since no load is
    // started.
    SyncSetup setup("/support", {});
    int done = 0;
    setup.configure("u1", access("https://tessaly.example"), std::nullopt, std::nullopt, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(setup.owner());
    EXPECT_FALSE(setup.loading());
}
