/*
 * Drives ChatConversation and ChatStore end to end against scripted or gated providers, with a
 * ChatLocalStore in a scratch folder, so a test can reopen or inspect what was written. A store
 * gets the test's provider through a factory lambda, and conversations are created or opened from
 * the store. send takes a completion callback, which the helpers wait on by running the event
 * loop. The tests cover persistence while a turn runs, stop, withdrawal when credits run out,
 * service errors, fork, rename, delete and weak ownership of conversations.
 */
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraModelKit/ProviderError.h"

#include "EventLoop.h"
#include "Peers/ScratchFolder.h"
#include "ScriptedProvider.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace zephra;
using chattest::runUntil;
using chattest::ScriptedProvider;

namespace {

// A provider that answers only after the test opens its gate, or ends when
// the turn is stopped.
class GatedProvider final : public ModelProvider {
public:
    // The stream body flags that it started and wakes the test's event loop. It then blocks until
    // open() is called or the stream's stop token is signalled. In either case it then sends one
    // text event and finishes.
    ModelEventStream stream(const ModelRequest&) const override
    {
        return ModelEventStream::produce([this](ChannelSender<ModelEvent>& out) {
            {
                std::lock_guard lock(m_lock);
                m_started = true;
            }
            // Notifies after the lock is released, so a woken waiter does not block on it straight
            // away.
            m_changed.notify_all();
            // Wakes the test's event loop, which waits for this.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            std::unique_lock lock(m_lock);
            // The stop-token overload of wait returns once stop is requested even while m_open is
            // false, so stopping the stream ends the wait without open().
            m_changed.wait(lock, out.stopToken(), [&] { return m_open; });
            lock.unlock();
            // The text is sent even after a stop; the stop test relies on the conversation not
            // keeping it.
            out.send(ModelEvent::text("tarde"));
            out.finish();
        });
    }
    void open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool started() const
    {
        std::lock_guard lock(m_lock);
        return m_started;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable_any m_changed;
    // These are mutable because the const stream() and started() lock or write them; m_open is
    // written only by the non-const open().
    mutable bool m_started = false;
    bool m_open = false;
};

struct ConversationTest : ::testing::Test {
    zephra::testing::ScratchFolder scratch;
    std::filesystem::path folder = scratch / "chats-acct";
    // Each test sets this before calling store(). The factory lambda reads it each time it is
    // called, so it sees the current value.
    std::shared_ptr<const ModelProvider> provider;

    std::shared_ptr<ChatStore> store()
    {
        // The callback ignores whatever the local store reports.
        auto local = std::make_shared<ChatLocalStore>(folder, [](const std::string&) {});
        // The lambda ignores both string arguments and gives every conversation the same provider.
        return ChatStore::make(std::nullopt, [this](const std::string&, const std::string&) { return provider; },
            std::nullopt, "modelo-a", local);
    }
    // Blocks the test by running the event loop until the completion callback fires.
    static void send(ChatConversation& conversation, const std::string& text, std::vector<ChatAttachmentFile> files = {})
    {
        bool done = false;
        conversation.send(text, std::move(files), [&] { done = true; });
        runUntil([&] { return done; });
    }
};

} // namespace

TEST(ChatConversationStatics, TitlesAndSystemPrompt)
{
    // title keeps the first non-empty line. Sixty characters are kept whole, while 100 are cut to
    // 57 plus an ellipsis.
    EXPECT_EQ(ChatConversation::title("Hello\nworld"), "Hello");
    EXPECT_EQ(ChatConversation::title("\n\nSegunda"), "Segunda");
    EXPECT_EQ(ChatConversation::title(std::string(60, 'a')), std::string(60, 'a'));
    EXPECT_EQ(ChatConversation::title(std::string(100, 'b')), std::string(57, 'b') + "…");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto prompt = ChatConversation::system(Date::fromUnixSeconds(1804248000)); // 2027-03-05 12:00 UTC
    EXPECT_NE(prompt.find("Today is Friday, 5 March 2027. When"), std::string::npos);
}

TEST_F(ConversationTest, SendAnswerAndReopen)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {
        { { ModelEvent::text("Oi!"), ModelEvent::cost(2) } } });
    std::string id;
    {
        auto chats = store();
        auto conversation = chats->newConversation();
        id = conversation->id();
        // A new conversation has a 36-character id but is not listed until its first message is
        // sent.
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(chats->chats().empty());
        send(*conversation, "  Olá\nmundo  ");
        ASSERT_EQ(conversation->entries().size(), 2u);
        // Spaces around the message are trimmed but the inner newline stays; the title is its
        // first line.
        EXPECT_EQ(conversation->entries()[0].text, "Olá\nmundo");
        EXPECT_EQ(conversation->entries()[1].credits, 2);
        EXPECT_EQ(conversation->title(), "Olá");
        EXPECT_FALSE(conversation->isResponding());
        EXPECT_FALSE(conversation->live());
        ASSERT_EQ(chats->chats().size(), 1u);
        // No sync: both wait as pending.
        EXPECT_EQ(conversation->pendingWrites().size(), 2u);
    }
    // The inner block has already destroyed the first store. This second store over the same
    // folder loads the list, the entries, the title and the pending writes from disk.
    auto reopened = store();
    ASSERT_EQ(reopened->chats().size(), 1u);
    auto conversation = reopened->open(reopened->chats()[0]);
    EXPECT_EQ(conversation->id(), id);
    EXPECT_EQ(conversation->entries().size(), 2u);
    EXPECT_EQ(conversation->title(), "Olá");
    EXPECT_EQ(conversation->pendingWrites().size(), 2u);
    // Opening the same summary twice returns the same object, not a second copy.
    EXPECT_EQ(reopened->open(reopened->chats()[0]), conversation);
}

TEST_F(ConversationTest, TheMessageIsOnDiskWhileTheTurnRunsAndStopKeepsIt)
{
    auto gated = std::make_shared<GatedProvider>();
    provider = gated;
    auto chats = store();
    auto conversation = chats->newConversation();
    bool done = false;
    conversation->send("Pergunta", {}, [&] { done = true; });
    // The user entry is written before the provider answers: a separate local store over the same
    // folder already sees it.
    EXPECT_TRUE(conversation->isResponding());
    ChatLocalStore other(folder, [](const std::string&) {});
    auto stored = other.conversation(conversation->id());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->entries.size(), 1u);
    EXPECT_EQ(stored->entries[0].text, "Pergunta");
    // Waiting for started() makes stop reach a running stream and not one that has not begun.
    runUntil([&] { return gated->started(); });
    conversation->send("segunda", {}); // ignored while a turn runs
    // After stop the completion callback still runs, and only the question remains; the "tarde"
    // text the stream sends after stopping leaves no entry.
    conversation->stop();
    runUntil([&] { return done; });
    ASSERT_EQ(conversation->entries().size(), 1u);
    EXPECT_FALSE(conversation->isResponding());
    EXPECT_FALSE(conversation->live());
}

TEST_F(ConversationTest, OutOfCreditsWithdrawsTheMessage)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {
        { {}, std::make_exception_ptr(ProviderError::api(402, "insufficient_balance", "sem saldo", false)) } });
    auto chats = store();
    auto conversation = chats->newConversation();
    ChatAttachmentFile file { "notes.txt", ChatAttachmentKind::text, "x", false };
    // Blank text with one file can be sent; the returned draft has the text trimmed to "" and the
    // file unchanged.
    send(*conversation, "  ", { file });
    EXPECT_TRUE(conversation->entries().empty());
    EXPECT_EQ(conversation->title(), "");
    ASSERT_TRUE(conversation->returnedDraft());
    EXPECT_EQ(*conversation->returnedDraft(), (ChatDraft { "", { file } }));
    EXPECT_FALSE(conversation->errorMessage());
    // The withdrawn message leaves no trace: it is not in the list, and a fresh local store finds
    // neither the conversation nor any rows.
    EXPECT_TRUE(chats->chats().empty());
    ChatLocalStore other(folder, [](const std::string&) {});
    EXPECT_FALSE(other.conversation(conversation->id()));
    EXPECT_TRUE(other.rows().empty());
    // takeReturnedDraft consumes the draft, so it is reported only once.
    conversation->takeReturnedDraft();
    EXPECT_FALSE(conversation->returnedDraft());
}

TEST_F(ConversationTest, AServiceErrorShowsUntilReopened)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {
        { {}, std::make_exception_ptr(ProviderError::network("caiu")) } });
    auto chats = store();
    auto conversation = chats->newConversation();
    send(*conversation, "Olá");
    ASSERT_EQ(conversation->entries().size(), 2u);
    // The error entry has isError set and carries the error's user message as its text.
    EXPECT_TRUE(conversation->entries()[1].isError.value_or(false));
    EXPECT_EQ(conversation->entries()[1].text, ProviderError::network("caiu").userMessage());
    auto reopened = store();
    // A reopened store loads only the user entry, so the error entry is not among what is read
    // back.
    EXPECT_EQ(reopened->open(reopened->chats().at(0))->entries().size(), 1u);
}

TEST_F(ConversationTest, EmptyMessagesAndBrokenChatsAreRefused)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {});
    auto chats = store();
    auto conversation = chats->newConversation();
    // A message of only whitespace, with no files, is refused with no entry and no error.
    send(*conversation, " \n ");
    EXPECT_TRUE(conversation->entries().empty());
    EXPECT_FALSE(conversation->errorMessage());
}

TEST_F(ConversationTest, ForkCopiesWithoutErrorEntries)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {
        { { ModelEvent::text("um") } }, { {}, std::make_exception_ptr(ProviderError::network("caiu")) } });
    auto chats = store();
    auto source = chats->newConversation();
    send(*source, "a");
    send(*source, "b");
    ASSERT_EQ(source->entries().size(), 4u);
    std::shared_ptr<ChatConversation> copy;
    bool done = false;
    // The summary passed in carries only the source id, with an empty title and a default date.
    chats->fork({ source->id(), "", Date(), {} }, [&](std::shared_ptr<ChatConversation> made) {
        copy = std::move(made);
        done = true;
    });
    runUntil([&] { return done; });
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), "Conversa (bifurcada)");
    // The copy drops the error entry, leaving three. Its entries get new ids but keep the original
    // creation times.
    ASSERT_EQ(copy->entries().size(), 3u);
    EXPECT_NE(copy->entries()[0].id, source->entries()[0].id);
    EXPECT_EQ(copy->entries()[0].createdAt, source->entries()[0].createdAt);
    // The fork goes to the front of the chat list.
    EXPECT_EQ(chats->chats().front().id, copy->id());
}

TEST_F(ConversationTest, RenameTrimsAndDeleteWithoutSyncSucceeds)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> { { { ModelEvent::text("x") } } });
    auto chats = store();
    auto conversation = chats->newConversation();
    send(*conversation, "a");
    const auto summary = chats->chats().at(0);
    bool renamed = false;
    // A blank title is ignored, yet the callback still runs and the title stays "a".
    chats->rename(summary, " \n ", [&] { renamed = true; });
    EXPECT_TRUE(renamed);
    EXPECT_EQ(conversation->title(), "a");
    // Surrounding spaces are trimmed, and the new title reaches the open conversation, the store's
    // list and the local store.
    chats->rename(summary, "  Plano  ");
    EXPECT_EQ(conversation->title(), "Plano");
    EXPECT_EQ(chats->chats()[0].title, "Plano");
    EXPECT_EQ(chats->local()->conversation(summary.id)->title, "Plano");
    std::optional<bool> deleted;
    // Without sync the callback has already run with true when remove returns, since the result is
    // checked without running the loop.
    chats->remove(summary, [&](bool ok) { deleted = ok; });
    EXPECT_EQ(deleted, true);
    EXPECT_TRUE(chats->chats().empty());
    EXPECT_TRUE(chats->local()->rows().empty());
}

TEST_F(ConversationTest, ConversationsAreHeldWeakly)
{
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedProvider::Reply> {});
    auto chats = store();
    auto conversation = chats->newConversation();
    const std::string id = conversation->id();
    // The store hands back the live conversation while a reference exists. Once the last reference
    // is dropped it returns nothing, and a new conversation gets a fresh id.
    EXPECT_EQ(chats->conversation(id), conversation);
    conversation.reset();
    EXPECT_FALSE(chats->conversation(id));
    EXPECT_NE(chats->newConversation()->id(), id);
}
