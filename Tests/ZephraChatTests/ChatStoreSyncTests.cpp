// The chat store against the stand-in sync service and the independent
// Python phone.
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraModelKit/Support/ShellQuoting.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncVault.h"

#include "EventLoop.h"
#include "Peers/ScratchFolder.h"
#include "ScriptedProvider.h"
#include "ZephraSyncTests/SyncServiceProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace zephra;
using chattest::runUntil;
using chattest::ScriptedProvider;

namespace {

// Runs the phone script with the service URL, a state file and each argument shell-quoted, reads
// its whole output, expects exit status 0 and parses the output as JSON.
JSONValue phone(const synctest::SyncServiceProcess& service, const std::filesystem::path& state,
    const std::vector<std::string>& arguments)
{
    std::string command = "python3 " + shellquote::word(synctest::peersFolder() + "/sync_phone.py") + " --service "
        + shellquote::word(service.baseURL()) + " --state " + shellquote::word(state.string());
    for (const auto& argument : arguments)
        command += " " + shellquote::word(argument);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return JSONValue::parse(output);
}

struct SyncedStoreTest : ::testing::Test {
    zephra::testing::ScratchFolder scratch;
    synctest::SyncServiceProcess service;
    std::shared_ptr<SyncAccount> mac = std::make_shared<SyncAccount>(service.api(), std::make_shared<MemorySyncVault>(),
        "acct-1", RosterDevice::Platform::mac, SyncAccount::preferredIdentity, 0.01, 10);
    std::filesystem::path phoneState = scratch / "phone.json";
    // Eight identical scripted replies, each a single text event "resposta".
    std::shared_ptr<const ModelProvider> provider = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedProvider::Reply>(8, ScriptedProvider::Reply { { ModelEvent::text("resposta") }, nullptr }));

    // Pairing order: the Mac becomes the first device, issues an invite, the phone joins with its
    // code, the Mac waits for the answer and approves, and the phone finishes.
    void pairPhone()
    {
        mac->setUpAsFirstDevice("Mac");
        const auto invite = mac->startPairing();
        phone(service, phoneState, { "join", "--code", invite.code(), "--name", "iPhone" });
        mac->approve(mac->waitForAnswer(invite), invite);
        phone(service, phoneState, { "finish" });
    }

    std::shared_ptr<ChatStore> store(std::shared_ptr<SyncAPI> api = nullptr)
    {
        // The same folder is used on every call, so a second store reads the first one's files as
        // after a restart.
        auto local = std::make_shared<ChatLocalStore>(scratch / "chats-acct-1", [](const std::string&) {});
        // A given api replaces the service's own, which lets tests use one that refuses
        // connections.
        ChatSync sync { mac, api ? api : service.api(), std::make_shared<MemoryChatLaneMarks>() };
        return ChatStore::make(sync, [this](const std::string&, const std::string&) { return provider; }, std::nullopt,
            "modelo", local);
    }
    static void refresh(ChatStore& chats)
    {
        bool done = false;
        chats.refresh([&] { done = true; });
        runUntil([&] { return done; });
    }
    static void load(ChatConversation& conversation)
    {
        bool done = false;
        conversation.load(0, [&] { done = true; });
        runUntil([&] { return done; });
    }
    static void send(ChatConversation& conversation, const std::string& text)
    {
        bool done = false;
        conversation.send(text, {}, [&] { done = true; });
        runUntil([&] { return done; });
        // The send callback can come before the lane write ends, so this also waits for writing to
        // stop.
        runUntil([&] { return !conversation.isWriting(); });
    }
};

} // namespace

TEST_F(SyncedStoreTest, AChatWrittenOnThePhoneAppearsAndAnAnswerReachesIt)
{
    pairPhone();
    // The phone writes a two-message chat that the Mac only sees after a refresh.
    phone(service, phoneState, { "write-chat", "--chat", "phone-chat", "--title", "Do telefone", "--text", "oi", "--text", "tudo bem?" });
    auto chats = store();
    refresh(*chats);
    ASSERT_EQ(chats->chats().size(), 1u);
    EXPECT_EQ(chats->chats()[0].title, "Do telefone");
    EXPECT_FALSE(chats->errorMessage());
    auto conversation = chats->open(chats->chats()[0]);
    load(*conversation);
    ASSERT_EQ(conversation->entries().size(), 2u);
    EXPECT_EQ(conversation->entries()[1].text, "tudo bem?");
    EXPECT_TRUE(conversation->isIntact());

    send(*conversation, "Pergunta do Mac");
    EXPECT_TRUE(conversation->pendingWrites().empty());
    EXPECT_FALSE(conversation->errorMessage());
    // The phone reads the Mac's own lane, so it finds just the question and the reply, while the
    // Mac holds four entries.
    const auto read = phone(service, phoneState, { "read-chat", "--chat", "phone-chat", "--owner", *mac->deviceID() });
    const auto entries = *read["entries"]->arrayValue();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["text"]->stringValue(), "Pergunta do Mac");
    EXPECT_EQ(entries[1]["text"]->stringValue(), "resposta");

    // Everything is on disk: a restart shows the chat before any network.
    auto reopened = store();
    // The new store lists the chat and its four entries before any refresh.
    ASSERT_EQ(reopened->chats().size(), 1u);
    EXPECT_EQ(reopened->open(reopened->chats()[0])->entries().size(), 4u);
}

TEST_F(SyncedStoreTest, ADeletedChatStaysDeleted)
{
    pairPhone();
    auto chats = store();
    auto conversation = chats->newConversation();
    send(*conversation, "Apague-me");
    refresh(*chats);
    ASSERT_EQ(chats->chats().size(), 1u);
    const auto summary = chats->chats()[0];
    std::optional<bool> deleted;
    // The callback reports whether the delete went through.
    chats->remove(summary, [&](bool ok) { deleted = ok; });
    runUntil([&] { return deleted.has_value(); });
    EXPECT_TRUE(*deleted);
    // The conversation object still lives, as an open view would keep it, and writes again.
    send(*conversation, "de novo");
    refresh(*chats);
    EXPECT_TRUE(chats->chats().empty());
    auto reopened = store();
    refresh(*reopened);
    EXPECT_TRUE(reopened->chats().empty());
    EXPECT_TRUE(reopened->local()->rows().empty());
}

TEST_F(SyncedStoreTest, DeletingWithoutADeviceIdIsAFailure)
{
    auto chats = store();
    auto conversation = chats->newConversation();
    send(*conversation, "local");
    std::optional<bool> deleted;
    // Without pairing there is no device id, so the callback runs false before remove returns.
    chats->remove(chats->chats().at(0), [&](bool ok) { deleted = ok; });
    EXPECT_EQ(deleted, false);
    EXPECT_EQ(chats->errorMessage(), std::string(ChatStore::noDeviceText));
    EXPECT_TRUE(chats->chats().empty());
    // The chat is hidden at once and one lane delete is kept as owed for later.
    EXPECT_EQ(chats->local()->owedLaneDeletes().size(), 1u);
}

TEST_F(SyncedStoreTest, FailedLaneWritesBackOffAcrossRestartsAndThenGoOut)
{
    pairPhone();
    // A service that refuses every connection: a loopback port nobody listens on.
    auto closed = std::make_shared<HTTPSyncAPI>(URL::parse("http://127.0.0.1:" + std::to_string(zephra::testing::freeLoopbackPort()) + "/").value(),
        [](bool, std::stop_token) { return std::string("sync-token"); });
    Date now = Date::fromSecondsSinceReferenceDate(1000);
    std::string id;
    {
        auto chats = store(closed);
        auto conversation = chats->newConversation();
        // A settable clock lets the test step time instead of waiting for the back-off.
        conversation->setClock([&] { return now; });
        id = conversation->id();
        send(*conversation, "sem rede");
        // The failed send leaves two pending writes and a first delay of 5 seconds.
        EXPECT_EQ(conversation->pendingWrites().size(), 2u);
        EXPECT_EQ(conversation->retryDelay(), 5);
        ASSERT_TRUE(conversation->errorMessage());
        EXPECT_TRUE(conversation->errorMessage()->starts_with("Não sincronizou agora: "));
        // At 4.9 seconds a retry is not yet due, at 5.0 it runs, and its failure doubles the delay
        // to 10.
        now = now.adding(4.9);
        conversation->retryWritesIfDue();
        EXPECT_FALSE(conversation->isWriting());
        now = now.adding(0.1);
        conversation->retryWritesIfDue();
        EXPECT_TRUE(conversation->isWriting());
        runUntil([&] { return !conversation->isWriting(); });
        EXPECT_EQ(conversation->retryDelay(), 10);
    }
    // The back-off survives a restart.
    auto chats = store();
    auto conversation = chats->open(chats->chats().at(0));
    conversation->setClock([&] { return now; });
    // After a restart with a working service the delay of 10 is still there, so an immediate retry
    // does nothing.
    EXPECT_EQ(conversation->retryDelay(), 10);
    conversation->retryWritesIfDue();
    EXPECT_FALSE(conversation->isWriting());
    now = now.adding(10);
    // Ten seconds later a refresh sends the pending writes, clearing the delay and the local
    // pending count, and the phone reads both entries.
    refresh(*chats);
    EXPECT_TRUE(conversation->pendingWrites().empty());
    EXPECT_EQ(conversation->retryDelay(), 0);
    EXPECT_EQ(chats->local()->pending(id), 0);
    const auto read = phone(service, phoneState, { "read-chat", "--chat", id, "--owner", *mac->deviceID() });
    EXPECT_EQ(read["entries"]->arrayValue()->size(), 2u);
}

TEST_F(SyncedStoreTest, ARefreshRemovesOnlyWrittenOutChatsThatNothingChangedDuringTheRead)
{
    pairPhone();
    auto chats = store();
    const auto& local = chats->local();
    ChatEntry entry;
    entry.id = "e1";
    entry.text = "só aqui";
    // Both chats exist only locally with nothing pending, so the synced list contains neither.
    local->save("gone", "Apagada noutro aparelho", Date::fromSecondsSinceReferenceDate(10), { entry }, {});
    local->save("busy", "Escrita durante a leitura", Date::fromSecondsSinceReferenceDate(11), { entry }, {});
    bool done = false;
    chats->refresh([&] { done = true; });
    // Written while the synced list is being read; the list cannot know it.
    local->save("busy", "Escrita durante a leitura", Date::fromSecondsSinceReferenceDate(12), { entry }, {});
    // "gone" is removed as written out and no longer synced; "busy" was saved after the read began
    // and is kept.
    runUntil([&] { return done; });
    EXPECT_FALSE(local->conversation("gone"));
    EXPECT_TRUE(local->conversation("busy"));
    ASSERT_EQ(chats->chats().size(), 1u);
    EXPECT_EQ(chats->chats()[0].id, "busy");
}

TEST_F(SyncedStoreTest, ARunOfFailingLoadsIsReportedOnce)
{
    pairPhone();
    auto closed = std::make_shared<HTTPSyncAPI>(URL::parse("http://127.0.0.1:" + std::to_string(zephra::testing::freeLoopbackPort()) + "/").value(),
        [](bool, std::stop_token) { return std::string("sync-token"); });
    auto chats = store(closed);
    std::vector<std::string> reported;
    chats->onLoadFailed = [&](const std::string& text) { reported.push_back(text); };
    auto conversation = chats->newConversation();
    // Three failing loads in a row produce one report.
    for (int i = 0; i < 3; ++i)
        load(*conversation);
    ASSERT_EQ(reported.size(), 1u);
    // Each try's text carries curl's own timing, so only the stable head is compared.
    const std::string head = "Sem conexão com o 127.0.0.1";
    EXPECT_TRUE(reported[0].starts_with(head)) << reported[0];
    ASSERT_TRUE(conversation->errorMessage());
    EXPECT_TRUE(conversation->errorMessage()->starts_with(head)) << *conversation->errorMessage();
}

TEST_F(SyncedStoreTest, AnEntryThatCanNeverFitALaneDoesNotHoldBackTheOthers)
{
    pairPhone();
    auto chats = store();
    auto conversation = chats->newConversation();
    ChatEntry unfit;
    unfit.id = "x";
    unfit.text = "grande";
    // This entry stays too large for a lane even after any cutting the store can do.
    unfit.model = std::string(700000, 'm'); // nothing of it can be cut
    ChatEntry fine;
    fine.id = "y";
    fine.createdAt = Date::fromSecondsSinceReferenceDate(1);
    fine.text = "cabe";
    // The written-out result: no pending writes remain, an error is shown, the phone gets only the
    // entry that fits, and both entries stay local.
    conversation->seed({ unfit, fine }, "Mista", "modelo");
    runUntil([&] { return !conversation->isWriting(); });
    EXPECT_TRUE(conversation->pendingWrites().empty());
    ASSERT_TRUE(conversation->errorMessage());
    EXPECT_TRUE(conversation->errorMessage()->starts_with("Não sincronizou agora: "));
    const auto read = phone(service, phoneState, { "read-chat", "--chat", conversation->id(), "--owner", *mac->deviceID() });
    const auto entries = *read["entries"]->arrayValue();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["text"]->stringValue(), "cabe");
    // Kept on this computer all the same.
    EXPECT_EQ(chats->local()->conversation(conversation->id())->entries.size(), 2u);
}
