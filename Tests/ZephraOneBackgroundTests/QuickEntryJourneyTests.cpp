#include "ZephraAppKit/Background/BackgroundServices.h"
#include "ZephraAppKit/Background/X11HotKeyRegistrar.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChatTests/ScriptedProvider.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraOne/Background/QuickEntryPanelController.h"
#include "ZephraOne/Bridge/ViewServices.h"
#include "Peers/ScratchFolder.h"

#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

namespace zephra {
namespace {

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute("xdotool", arguments) == 0;
}

TEST(QuickEntryJourney, TheHotKeyShowsThePanelAndReturnStartsAChat)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X11 display (the xvfb-run test runs this)";

    testing::ScratchFolder scratch;
    auto provider = std::make_shared<chattest::ScriptedProvider>(
        std::vector<chattest::ScriptedProvider::Reply> {{{ModelEvent::text("Lima.")}, nullptr}});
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
    services->setPanel(&panel);

    ASSERT_TRUE(services->beginLaunch());
    ASSERT_TRUE(services->shortcut().isActive()) << services->shortcut().warningText().toStdString();

    ASSERT_TRUE(xdotool({"key", "alt+space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible(); }, 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.window()->isActive(); }, 30000));

    // Typed into the field, the text is the draft; Return sends it as a new chat.
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Capital do Peru?"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return services->quickEntry().draft() == "Capital do Peru?"; }, 30000))
        << services->quickEntry().draft();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownChats.empty(); }, 30000));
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
