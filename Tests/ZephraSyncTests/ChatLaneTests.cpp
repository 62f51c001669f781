/*
 * Runs chat lanes end to end against a real sync service process. The fixture pairs a laptop with
 * a Mac, and each device writes entries to its own lane through a ChatLaneWriter. A ChatLibrary on
 * the other device lists the chats and joins their lane events back into entries.
 * ChatLibrary::join is also tested alone on hand-built events, and writer marks are used to catch
 * a service that shows an older lane.
 */
#include "ZephraSync/ChatLaneWriter.h"
#include "ZephraSync/ChatLibrary.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncJSON.h"

#include "SyncServiceProcess.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::synctest;

namespace {

ChatEntry entry(std::string id, double at, std::string text, ChatRole role = ChatRole::user)
{
    ChatEntry value;
    value.id = std::move(id);
    value.createdAt = Date::fromUnixSeconds(at);
    value.role = role;
    value.text = std::move(text);
    return value;
}

// Encodes one lane event that carries a slice of an entry's JSON as piece index of count.
std::string event(std::string entryID, std::int64_t index, std::int64_t count, std::string data)
{
    return SyncJSON::encode(ChatLaneEvent { std::move(entryID), index, count, std::move(data) }.json());
}

// Returns the SyncAccountError the body throws, or nullopt; other exceptions propagate.
std::optional<SyncAccountError> accountError(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SyncAccountError& error) {
        return error;
    }
    return std::nullopt;
}

struct ChatFixture : ::testing::Test {
    SyncServiceProcess service;
    std::shared_ptr<SyncAccount> mac = make();
    std::shared_ptr<SyncAccount> laptop = make();

    std::shared_ptr<SyncAccount> make()
    {
        return std::make_shared<SyncAccount>(service.api(), std::make_shared<MemorySyncVault>(), "acct-1",
            RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 10);
    }

    // Pairing runs in order: the Mac sets up and invites, the laptop joins with the code, the Mac
    // approves the answer, and the laptop waits for approval.
    void SetUp() override
    {
        mac->setUpAsFirstDevice("Mac");
        const auto invite = mac->startPairing();
        const auto ticket = laptop->join(invite.code(), "Notebook");
        mac->approve(mac->waitForAnswer(invite), invite);
        laptop->waitUntilApproved(ticket);
    }
};

} // namespace

TEST(ChatLibraryJoin, PiecesInOrderOnly)
{
    const std::string json = SyncJSON::encode(entry("x", 1, "olá").json());
    // The entry ID comes from the events, so the rebuilt entry is e even though its JSON says x.
    const auto whole = ChatLibrary::join({ event("e", 0, 3, json.substr(0, 5)), event("e", 1, 3, json.substr(5, 5)),
        event("e", 2, 3, json.substr(10)) });
    ASSERT_EQ(whole.entries.size(), 1u);
    EXPECT_EQ(whole.entries[0].id, "e");
    EXPECT_EQ(whole.entries[0].text, "olá");
    EXPECT_TRUE(whole.partial.empty());
    // A run missing its last piece is returned in partial, not treated as an error.
    const auto part = ChatLibrary::join({ event("e", 0, 3, json.substr(0, 5)), event("e", 1, 3, json.substr(5, 5)) });
    EXPECT_TRUE(part.entries.empty());
    EXPECT_EQ(part.partial.size(), 2u);
    // A new entry starting at index 0 before the previous one finished is accepted without error.
    const auto restarted = ChatLibrary::join({ event("a", 0, 2, "x"), event("e", 0, 1, json) });
    ASSERT_EQ(restarted.entries.size(), 1u);
    // Refused: a skipped index, a run that does not start at 0, a complete piece that is not valid
    // JSON, an ID change mid-run, and an index equal to count.
    for (const auto& bad : std::vector<std::vector<std::string>> { { event("e", 0, 3, "a"), event("e", 2, 3, "b") },
             { event("e", 1, 3, "a") }, { event("e", 0, 1, "{"), }, { event("e", 0, 2, "a"), event("f", 1, 2, "b") },
             { event("e", 1, 1, "a") } }) {
        const auto error = accountError([&] { ChatLibrary::join(bad); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->reason() == "fala da conversa fora de ordem" || error->reason() == "conteúdo ilegível");
    }
    EXPECT_TRUE(ChatLibrary::join({}).entries.empty());
}

TEST_F(ChatFixture, WrittenOnOneDeviceReadOnTheOther)
{
    auto api = service.api();
    ChatLaneWriter macWriter(mac, api, "c1", std::make_shared<MemoryChatLaneMarks>());
    std::vector<ChatEntry> entries;
    for (int i = 0; i < 25; ++i)
        entries.push_back(entry("m" + std::to_string(i), 1000 + i, "mensagem " + std::to_string(i)));
    macWriter.append(entries, "Conversa");
    // 25 one-event entries: a batch of 20 and one of 5, each with its own
    // meta, after the placeholder meta a new lane starts with.
    EXPECT_EQ(api->session(*mac->deviceID(), "chat-c1-" + *mac->deviceID(), {})->metaSeq, 3u);
    macWriter.append(entries, "Conversa");
    // Appending the same 25 entries again adds only one meta, and the read below finds 26 entries,
    // so no event was sent twice.
    EXPECT_EQ(api->session(*mac->deviceID(), "chat-c1-" + *mac->deviceID(), {})->metaSeq, 4u);

    // The laptop writes to its own lane of chat c1, so the library sees two lanes and shows the
    // later title.
    ChatLaneWriter laptopWriter(laptop, api, "c1");
    laptopWriter.append({ entry("n0", 1000.5, "resposta", ChatRole::assistant) }, "Conversa renomeada");

    const auto marks = std::make_shared<MemoryChatLaneMarks>();
    ChatLibrary library(laptop, api, marks);
    const auto chats = library.chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].title, "Conversa renomeada");
    ASSERT_EQ(chats[0].lanes.size(), 2u);
    const auto feed = library.read(chats[0], {}, 0);
    ASSERT_EQ(feed.entries.size(), 26u);
    // Entries from both lanes are merged by createdAt: n0 at 1000.5 falls between m0 at 1000 and
    // m1 at 1001.
    EXPECT_EQ(feed.entries[0].id, "m0");
    EXPECT_EQ(feed.entries[1].id, "n0");
    EXPECT_TRUE(feed.complete);
    EXPECT_EQ(feed.unreadable, 0u);
    // Nothing new after the cursors.
    EXPECT_TRUE(library.read(chats[0], feed.cursors, 0).entries.empty());

    // Deleting hides the chat until a later change.
    ChatLaneWriter deleter(mac, api, "c1");
    deleter.remove();
    EXPECT_TRUE(library.chats().empty());
}

TEST_F(ChatFixture, AServiceThatGoesBackIsNoticed)
{
    auto api = service.api();
    const auto marks = std::make_shared<MemoryChatLaneMarks>();
    ChatLaneWriter writer(mac, api, "c2", marks);
    writer.append({ entry("a", 1, "um"), entry("b", 2, "dois") }, "T");
    const std::string lane = "chat-c2-" + *mac->deviceID();
    // The marks hold the writer's cursor; lastSeq 2 is one event for each of the two entries.
    auto remembered = *marks->written(lane);
    EXPECT_EQ(remembered.lastSeq, 2u);
    // As if this device had written further than the service now shows.
    remembered.lastSeq = 3;
    marks->setWritten(remembered, lane);
    ChatLaneWriter reopened(mac, api, "c2", marks);
    EXPECT_EQ(accountError([&] { reopened.append({}, "T"); }),
        SyncAccountError::integrity("o servidor devolveu uma versão antiga da faixa da conversa"));
    // A fresh writer without marks learns what the lane holds and sends nothing twice.
    ChatLaneWriter fresh(mac, api, "c2");
    // Without marks the writer reads the lane first, so appending a again still leaves two
    // entries, not three.
    fresh.rename("Novo");
    fresh.append({ entry("a", 1, "um") }, "Novo");
    ChatLibrary library(laptop, api);
    const auto chats = library.chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].title, "Novo");
    EXPECT_EQ(library.read(chats[0], {}, 0).entries.size(), 2u);
}
