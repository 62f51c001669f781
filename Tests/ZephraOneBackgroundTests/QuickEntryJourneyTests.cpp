/*
 * Drives the background services end to end on a real X display: xdotool sends the global hot key
 * and keystrokes, and the tests wait for the panel, the draft and the chat store to react. The
 * first test connects BackgroundServices to a ChatStore whose provider gives one scripted text
 * reply and records each chat handed to the showChat hook. The second builds a MenuBarTray,
 * watches one code session, and calls the QML panel's invokable methods directly. Both stop the
 * services before their locals are destroyed.
 */
#include "ZephraAppKit/Background/BackgroundServices.h"
#include "ZephraAppKit/Background/X11HotKeyRegistrar.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChatTests/ScriptedProvider.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraOne/Background/MenuBarTray.h"
#include "ZephraOne/Background/QuickEntryPanelController.h"
#include "ZephraOne/Bridge/ViewServices.h"
#include "Peers/ScratchFolder.h"

#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

namespace zephra {
namespace {

bool xdotool(const QStringList& arguments)
{
    // Runs xdotool synchronously and is true only for exit status zero, so a missing tool or
    // rejected key fails the assertion.
    return QProcess::execute("xdotool", arguments) == 0;
}

TEST(QuickEntryJourney, TheHotKeyShowsThePanelAndReturnStartsAChat)
{
    // Without DISPLAY neither xdotool nor the hot-key registration can work, so the test skips
    // instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X11 display (the xvfb-run test runs this)";

    testing::ScratchFolder scratch;
    auto provider = std::make_shared<chattest::ScriptedProvider>(
        std::vector<chattest::ScriptedProvider::Reply> {{{ModelEvent::text("Lima.")}, nullptr}});
    // The provider factory ignores both strings and returns the same scripted provider each time;
    // chats are stored under the scratch folder.
    auto store = ChatStore::make(
        std::nullopt, [provider](const std::string&, const std::string&) { return provider; }, std::nullopt, "modelo-a",
        std::make_shared<ChatLocalStore>(scratch / "chats", [](const std::string&) {}));
    std::vector<std::shared_ptr<ChatConversation>> shownChats;

    BackgroundServices::Hooks hooks;
    hooks.signedIn = [] { return true; };
    hooks.chatStore = [store] { return store; };
    hooks.showChat = [&](std::shared_ptr<ChatConversation> chat) { shownChats.push_back(std::move(chat)); };
    auto services = BackgroundServices::forDesktop(PreferencesStore::inMemory(), hooks);
    QQmlEngine engine;
    installImageProviders(engine);
    QuickEntryPanelController panel(*services, engine);
    // The panel is built from the services and then handed back to them, so each can reach the
    // other.
    services->setPanel(&panel);

    ASSERT_TRUE(services->beginLaunch());
    // Shows the shortcut's own warning when the hot key was not registered, since every later step
    // depends on it.
    ASSERT_TRUE(services->shortcut().isActive()) << services->shortcut().warningText().toStdString();

    ASSERT_TRUE(xdotool({"key", "alt+space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible(); }, 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));
    // Waiting for the window to be active, not just visible, makes typed keys reach the field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.window()->isActive(); }, 30000));

    // Typed into the field, the text is the draft; Return sends it as a new chat.
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Capital do Peru?"}));
    // xdotool types with a 20 ms gap per key, so the draft is polled until it holds the whole
    // text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return services->quickEntry().draft() == "Capital do Peru?"; }, 30000))
        << services->quickEntry().draft();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownChats.empty(); }, 30000));
    // Sending hides the panel, empties the draft, and hands showChat the store's own conversation
    // with the typed text as its first entry.
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(services->quickEntry().draft(), "");
    auto chat = shownChats.front();
    EXPECT_EQ(store->conversation(chat->id()), chat);
    ASSERT_FALSE(chat->entries().empty());
    EXPECT_EQ(chat->entries().front().text, "Capital do Peru?");

    // The hot key again shows the panel; once more hides it.
    ASSERT_TRUE(xdotool({"key", "alt+space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible(); }, 30000));
    ASSERT_TRUE(xdotool({"key", "alt+space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 30000));
    services->stop();
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

TEST(MenuBarTrayJourney, ThePanelListsTheTrackersGroupsAndItsRowOpensTheSession)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X11 display (the xvfb-run test runs this)";

    std::vector<ConversationRef> shown;
    int settings = 0;
    BackgroundServices::Hooks hooks;
    hooks.show = [&](const ConversationRef& ref) { shown.push_back(ref); };
    auto services = BackgroundServices::forDesktop(PreferencesStore::inMemory(), hooks);
    QQmlEngine engine;
    installImageProviders(engine);
    MenuBarTray tray(*services, engine, {.openSettings = [&] { ++settings; }});

    // The state lambda reads running by reference, so the session reports running at beginLaunch
    // and finished at the following tick, which the group check below relies on.
    bool running = true;
    services->activity().watchCode("S-1", "/home/ana/loja", [] { return std::string("Refatorar o login"); },
        [&] { return std::optional<SessionAlertState>({std::nullopt, running}); });
    services->beginLaunch();
    running = false;
    services->tick();

    tray.setAccount(true, QVariantMap {{"limit", 1000}, {"available", 750}, {"unlimited", false}});
    tray.showPanel(QPoint(20, 20));
    ASSERT_TRUE(tray.isPanelVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.panelWindow()));
    QObject* panel = tray.panelWindow()->rootObject();
    auto groups = panel->property("groups").toList();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toMap()["title"].toString(), QStringLiteral("Pronta"));
    EXPECT_EQ(panel->property("shortcutText").toString(), QStringLiteral("⌥Espaço"));

    // A row closes the panel first, then opens its session.
    QMetaObject::invokeMethod(panel, "dismissed");
    // Opening the session marks its activity entry seen and removes it, so the panel's groups
    // empty as well.
    QMetaObject::invokeMethod(panel, "openSession", Q_ARG(QString, "S-1"), Q_ARG(QString, "/home/ana/loja"));
    EXPECT_FALSE(tray.isPanelVisible());
    EXPECT_EQ(shown, (std::vector {ConversationRef::code("S-1", "/home/ana/loja")}));
    EXPECT_TRUE(services->activity().entries().empty()); // seen
    EXPECT_TRUE(panel->property("groups").toList().isEmpty());

    // The panel's openSettings reaches the tray's openSettings callback exactly once.
    QMetaObject::invokeMethod(panel, "openSettings");
    EXPECT_EQ(settings, 1);
    services->stop();
}

} // namespace
} // namespace zephra
