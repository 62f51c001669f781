/*
 * Checks the holder that decides which chat conversation the app should show and which one is
 * open. show(id) looks the id up in the attached store and exposes the result through requested()
 * until takeRequested() hands it over. opened() records the shown id and passes real conversations
 * to onOpen. setStore() announces a change of store. The fixture builds a store whose provider
 * answers "Oi!" to a scripted turn and which keeps its chats in a scratch folder.
 */
#include "ZephraAppKit/App/ChatHolder.h"

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScratchFolder.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChatTests/ScriptedProvider.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zephra {
namespace {

struct ChatFixture {
    testing::ScratchFolder scratch;
    std::shared_ptr<const ModelProvider> provider = std::make_shared<chattest::ScriptedProvider>(
        std::vector<chattest::ScriptedProvider::Reply> { { { ModelEvent::text("Oi!") }, nullptr } });
    // provider is declared before store, so it is already set whenever the factory lambda is first
    // called.
    std::shared_ptr<ChatStore> store = ChatStore::make(
        std::nullopt, [this](const std::string&, const std::string&) { return provider; }, std::nullopt, "modelo-a",
        std::make_shared<ChatLocalStore>(scratch / "chats", [](const std::string&) {}));
};

TEST(ChatHolder, WithoutAStoreShowAsksForNothing)
{
    ChatHolder holder;
    // The spy shows that no signal fired, not just that the value stayed empty.
    QSignalSpy requested(&holder, &ChatHolder::requestedChanged);
    holder.show("c-1");
    EXPECT_FALSE(holder.requested());
    EXPECT_EQ(requested.count(), 0);
}

TEST(ChatHolder, ShowRequestsTheLiveConversationOrOpensTheListedChat)
{
    ChatFixture f;
    ChatHolder holder;
    holder.setStore(f.store);

    holder.show("desconhecida");
    EXPECT_FALSE(holder.requested()) << "an id the store does not hold changes nothing";

    auto live = f.store->newConversation();
    bool sent = false;
    live->send("Olá", {}, [&] { sent = true; });
    // Waiting until the reply has ended means the turn is over before the conversation is dropped
    // further down.
    ASSERT_TRUE(testing::waitUntil([&] { return sent && !live->isResponding(); }));
    holder.show(live->id());
    EXPECT_EQ(holder.requested(), live) << "the same live object, not a copy";
    // takeRequested hands the pointer over and clears it, so the next read sees nothing.
    EXPECT_EQ(holder.takeRequested(), live);
    EXPECT_FALSE(holder.requested());

    // Once nobody holds it, the listed chat is opened anew.
    std::string id = live->id();
    // The weak pointer proves the test held the last reference. The store can then no longer
    // return the live object and must reopen the chat from its list.
    std::weak_ptr<ChatConversation> gone = live;
    live.reset();
    ASSERT_TRUE(gone.expired());
    ASSERT_FALSE(f.store->chats().empty());
    holder.show(id);
    ASSERT_TRUE(holder.requested());
    EXPECT_EQ(holder.requested()->id(), id);
    // The reopened conversation is the one the store now serves for that id, so holder and store
    // share one object.
    EXPECT_EQ(f.store->conversation(id), holder.requested());
}

TEST(ChatHolder, OpenedSetsTheShownIdAndCallsOnOpenOnlyForAConversation)
{
    ChatFixture f;
    ChatHolder holder;
    std::vector<std::string> opened;
    holder.onOpen = [&](const std::shared_ptr<ChatConversation>& conversation) { opened.push_back(conversation->id()); };
    QSignalSpy changed(&holder, &ChatHolder::openIDChanged);

    auto chat = f.store->newConversation();
    // The same chat twice: the id signal fires once, but onOpen runs on both calls.
    holder.opened(chat);
    holder.opened(chat);
    EXPECT_EQ(holder.openID(), chat->id());
    EXPECT_EQ(changed.count(), 1) << "the same id again notifies nobody";
    EXPECT_EQ(opened, (std::vector { chat->id(), chat->id() }));

    // Null clears the open id, which counts as a change, and onOpen is not called.
    holder.opened(nullptr);
    EXPECT_EQ(holder.openID(), std::nullopt);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(opened.size(), 2u) << "no conversation, no callback";
}

TEST(ChatHolder, ANewStoreIsAnnouncedOnce)
{
    ChatFixture f;
    ChatHolder holder;
    QSignalSpy changed(&holder, &ChatHolder::storeChanged);
    // The second set with the same store emits nothing; clearing emits again, for two signals in
    // all.
    holder.setStore(f.store);
    holder.setStore(f.store);
    EXPECT_TRUE(holder.hasStore());
    holder.setStore(nullptr);
    EXPECT_FALSE(holder.hasStore());
    EXPECT_EQ(changed.count(), 2);
}

} // namespace
} // namespace zephra
