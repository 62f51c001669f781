/*
 * Exercises BackgroundServices against recording fakes for the notification center, hot-key
 * registrar and quick-entry panel, plus a real ChatStore whose provider returns one scripted
 * reply. The Services fixture routes every hook (app active, signed in, show, show chat, show main
 * window) to plain fields that the tests set beforehand or read back. Each test drives the service
 * through launch, quick entry, ticks, opening and focus reports, then checks what reached the
 * fakes and the in-memory preferences.
 */
#include "ZephraAppKit/Background/BackgroundServices.h"

#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChatTests/ScriptedProvider.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "Peers/ScratchFolder.h"

#include <QTest>
#include <gtest/gtest.h>

namespace zephra {
namespace {

// Permission callbacks run synchronously with allowed and true, so code waiting on them continues
// inside the same call; posted and removed keep every call in order for exact comparisons.
class FakeCenter final : public NotificationCenterClient {
public:
    std::vector<LocalNotice> posted;
    std::vector<std::string> removed;
    void currentPermission(std::function<void(NotificationPermission)> done) override { done(NotificationPermission::allowed); }
    void requestPermission(std::function<void(bool)> done) override { done(true); }
    void post(const LocalNotice& notice) override { posted.push_back(notice); }
    void removeDelivered(const std::string& thread) override { removed.push_back(thread); }
};

// Registration always succeeds and no spec counts as reserved; held is the only state, so a test
// sees whether stop released the key.
class FakeRegistrar final : public HotKeyRegistrar {
public:
    std::optional<HotKeySpec> held;
    HotKeyRegistration registerKey(const HotKeySpec& spec) override
    {
        held = spec;
        return {HotKeyRegistration::Case::registered, 0};
    }
    void unregister() override { held.reset(); }
    bool isReservedBySystem(const HotKeySpec&) override { return false; }
};

// shows counts show calls separately from visible, which hide clears.
class FakePanel final : public QuickEntryPanelView {
public:
    bool visible = false;
    int shows = 0;
    bool isVisible() const override { return visible; }
    void show() override
    {
        visible = true;
        ++shows;
    }
    void hide() override { visible = false; }
};

// Members are initialized in declaration order, so scratch exists before store builds its chats
// folder from it. services is declared last, so it is destroyed first and never outlives the panel
// whose address it holds.
struct Services {
    testing::ScratchFolder scratch;
    std::shared_ptr<PreferencesStore> defaults = PreferencesStore::inMemory();
    FakeCenter* center = nullptr;
    FakeRegistrar* registrar = nullptr;
    FakePanel panel;
    bool signedIn = true;
    bool appActive = false;
    // Only one reply is scripted, with the text "Oi!".
    std::shared_ptr<const ModelProvider> provider = std::make_shared<chattest::ScriptedProvider>(
        std::vector<chattest::ScriptedProvider::Reply> {{{ModelEvent::text("Oi!")}, nullptr}});
    // The provider factory ignores both of its string arguments and returns the current provider.
    std::shared_ptr<ChatStore> store = ChatStore::make(
        std::nullopt, [this](const std::string&, const std::string&) { return provider; }, std::nullopt, "modelo-a",
        std::make_shared<ChatLocalStore>(scratch / "chats", [](const std::string&) {}));
    std::vector<ConversationRef> shown;
    std::vector<std::shared_ptr<ChatConversation>> chats;
    int mainWindows = 0;
    std::unique_ptr<BackgroundServices> services;

    Services()
    {
        auto fakeCenter = std::make_unique<FakeCenter>();
        auto fakeRegistrar = std::make_unique<FakeRegistrar>();
        // The raw pointers are taken before ownership moves into BackgroundServices, and they stay
        // valid only while services lives.
        center = fakeCenter.get();
        registrar = fakeRegistrar.get();
        BackgroundServices::Hooks hooks;
        hooks.appActive = [this] { return appActive; };
        hooks.show = [this](const ConversationRef& ref) { shown.push_back(ref); };
        hooks.signedIn = [this] { return signedIn; };
        hooks.chatStore = [this] { return store; };
        hooks.showChat = [this](std::shared_ptr<ChatConversation> chat) { chats.push_back(std::move(chat)); };
        hooks.showMainWindow = [this] { ++mainWindows; };
        services = std::make_unique<BackgroundServices>(defaults, std::move(fakeCenter), std::move(fakeRegistrar), hooks);
        services->setPanel(&panel);
    }
};

// A second beginLaunch returns false. Toggling flips the panel each time, and stop unregisters the
// default key, leaving held empty.
TEST(BackgroundServices, LaunchRegistersTheHotKeyOnceAndItTogglesThePanel)
{
    Services s;
    EXPECT_TRUE(s.services->beginLaunch());
    EXPECT_FALSE(s.services->beginLaunch());
    EXPECT_EQ(s.registrar->held, HotKeySpec::quickEntryDefault);
    s.services->toggleQuickEntry();
    EXPECT_TRUE(s.panel.visible);
    s.services->toggleQuickEntry();
    EXPECT_FALSE(s.panel.visible);
    s.services->stop();
    EXPECT_EQ(s.registrar->held, std::nullopt);
}

TEST(BackgroundServices, ReturnStartsAChatThroughTheStoreAndItsAnswerNotifies)
{
    Services s;
    s.services->beginLaunch();
    s.services->showQuickEntry();
    // The surrounding spaces are trimmed: the first chat entry reads "Qual a capital do Peru?".
    s.services->quickEntry().setDraft("  Qual a capital do Peru?  ");
    // While signed in, sending creates the chat through the store, hides the panel, clears the
    // draft and sets windowMode to "chat".
    s.services->sendQuickEntry();

    ASSERT_EQ(s.chats.size(), 1U);
    auto chat = s.chats[0];
    EXPECT_EQ(s.store->conversation(chat->id()), chat);
    EXPECT_FALSE(s.panel.visible);
    EXPECT_EQ(s.services->quickEntry().draft(), "");
    EXPECT_EQ(s.defaults->string("windowMode"), "chat");
    ASSERT_FALSE(chat->entries().empty());
    EXPECT_EQ(chat->entries().front().text, "Qual a capital do Peru?");

    // The chat is watched: the end of its answer is one notice while the app is elsewhere.
    s.services->tick();
    // The first tick sees the chat still responding. After up to 30 seconds for the answer, two
    // more ticks still give one post, because appActive defaults to false and the finish is
    // reported only once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat->isResponding(); }, 30000));
    s.services->tick();
    s.services->tick();
    ASSERT_EQ(s.center->posted.size(), 1U);
    EXPECT_EQ(s.center->posted[0].conversation, ConversationRef::chat(chat->id()));
    EXPECT_EQ(s.center->posted[0].title, "Resposta pronta");
}

// Signed out, sending hides the panel, opens the main window once, keeps the draft and makes no
// chat.
TEST(BackgroundServices, NotSignedInTheDraftStaysAndTheMainWindowComes)
{
    Services s;
    s.signedIn = false;
    s.services->showQuickEntry();
    s.services->quickEntry().setDraft("pergunta");
    s.services->sendQuickEntry();
    EXPECT_FALSE(s.panel.visible);
    EXPECT_EQ(s.mainWindows, 1);
    EXPECT_EQ(s.services->quickEntry().draft(), "pergunta");
    EXPECT_TRUE(s.chats.empty());

    // Blank text does nothing at all: the panel stays.
    s.services->showQuickEntry();
    // A whitespace-only draft is refused before the sign-in handling, since mainWindows stays at
    // 1.
    s.services->quickEntry().setDraft("  \n ");
    s.services->sendQuickEntry();
    EXPECT_TRUE(s.panel.visible);
    EXPECT_EQ(s.mainWindows, 1);
}

TEST(BackgroundServices, OpeningAndFocusingMarkSeenAndClearNotices)
{
    Services s;
    bool running = true;
    // running is captured by reference; setting it false before the tick makes the session appear
    // finished.
    s.services->activity().watchCode("S-1", "/p/app", [] { return std::string("T"); },
        [&] { return std::optional<SessionAlertState>({std::nullopt, running}); });
    s.services->beginLaunch();
    running = false;
    s.services->tick();
    ASSERT_EQ(s.services->activity().entries().size(), 1U);
    ASSERT_EQ(s.center->posted.size(), 1U);

    // Opening clears the activity entry, removes the delivered notices for "S-1", shows the code
    // ref and sets windowMode to "code".
    s.services->openSession("S-1", "/p/app");
    EXPECT_TRUE(s.services->activity().entries().empty());
    EXPECT_EQ(s.center->removed, (std::vector<std::string> {"S-1"}));
    EXPECT_EQ(s.shown, (std::vector {ConversationRef::code("S-1", "/p/app")}));
    EXPECT_EQ(s.defaults->string("windowMode"), "code");

    // The first window's conversation is the focused one.
    s.services->report("main", "S-1");
    s.services->report("other", "C-2");
    EXPECT_EQ(s.services->focused(), "S-1");
    s.services->report("main", std::nullopt);
    EXPECT_EQ(s.services->focused(), "C-2");
    // Trace: openSession gives {"S-1"}; focusing S-1 via "main" adds "S-1"; "other" reporting C-2
    // adds nothing, since focus stays on S-1; clearing "main" moves focus to C-2 and adds "C-2".
    EXPECT_EQ(s.center->removed, (std::vector<std::string> {"S-1", "S-1", "C-2"}));
}

TEST(BackgroundServices, TheAnswerOfTheConversationOnScreenIsNotNotifiedWhileTheAppIsInFront)
{
    for (bool appActive : {true, false}) {
        Services s;
        s.appActive = appActive;
        bool running = true;
        s.services->activity().watchCode("S-1", "/p/app", [] { return std::string("T"); },
            [&] { return std::optional<SessionAlertState>({std::nullopt, running}); });
        // The report before launch makes S-1 the focused conversation, so only the app-active flag
        // decides whether its finish posts.
        s.services->report("main", "S-1");
        s.services->beginLaunch();
        running = false;
        s.services->tick();
        EXPECT_EQ(s.center->posted.size(), appActive ? 0U : 1U);
    }
}

} // namespace
} // namespace zephra
