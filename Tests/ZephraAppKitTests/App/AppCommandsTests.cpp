// The application's menu commands over the real app model.

#include "ShellTestSupport.h"

#include "ZephraAppKit/App/AppCommands.h"
#include "ZephraAppKit/App/AppUpdater.h"

#include <QSignalSpy>
#include <QUrl>

#include <atomic>

using namespace zephra;
using namespace zephra::testing;

// The command needs an open project and a window mode other than chat or studio; an unknown mode
// counts like code. While disabled, newSession does nothing.
TEST(AppCommands, NewSessionNeedsAProjectAndTheCodeMode)
{
    OpenProjectFixture f;
    AppCommands commands(f.model.get(), f.defaults, nullptr);
    EXPECT_FALSE(commands.canNewSession()) << "no project yet";
    commands.newSession();
    EXPECT_FALSE(f.model->session()) << "a disabled command does nothing";

    QSignalSpy changed(&commands, &AppCommands::canNewSessionChanged);
    ASSERT_TRUE(f.open());
    EXPECT_TRUE(commands.canNewSession());
    struct Case {
        const char* mode;
        bool enabled;
    };
    for (auto [mode, enabled] : { Case { "chat", false }, Case { "studio", false }, Case { "code", true },
             Case { "unknown", true } }) {
        commands.setWindowMode(mode);
        EXPECT_EQ(commands.canNewSession(), enabled) << mode;
    }
    // Studio after chat and unknown after code keep the value, so they send no signal.
    EXPECT_EQ(changed.count(), 3) << "on, off for chat, on again for code";
}

// The mode is read from preferences when the object is built. A value that is not one of the known
// lower-case names, such as Code or a number, gives code.
TEST(AppCommands, TheStoredWindowModeIsReadOnce)
{
    struct Case {
        JSONValue stored;
        const char* mode;
    };
    for (const auto& [stored, mode] : { Case { "chat", "chat" }, Case { "studio", "studio" }, Case { "Code", "code" },
             Case { 3, "code" } }) {
        auto preferences = PreferencesStore::inMemory(JSONObject { { AppCommands::windowModeKey, stored } });
        EXPECT_EQ(AppCommands(nullptr, preferences, nullptr).windowMode().toStdString(), mode);
    }
}

TEST(AppCommands, FoldersSettingsAndWorkspace)
{
    OpenProjectFixture f;
    AppCommands commands(f.model.get(), f.defaults, nullptr);
    QSignalSpy panel(&commands, &AppCommands::folderPanelRequested);
    // openFolder only emits folderPanelRequested; the folder itself arrives later through
    // openChosenFolder.
    commands.openFolder();
    EXPECT_EQ(panel.count(), 1);
    EXPECT_FALSE(f.model->project()) << "only the panel's answer opens a folder";

    // Only the local file URL ends up as the project; the web URL and the empty URL are not
    // opened.
    commands.openChosenFolder(QUrl("https://example.com/project"));
    commands.openChosenFolder(QUrl());
    commands.openChosenFolder(QUrl::fromLocalFile(QString::fromStdString(f.project.string())));
    ASSERT_TRUE(waitUntil([&] { return f.model->session() != nullptr; }));
    EXPECT_EQ(f.model->project(), f.project);

    // openSettings selects the provider pane even when another pane was already open.
    f.model->openSettings(SettingsPane::plan);
    commands.openSettings();
    EXPECT_EQ(f.model->settingsPane(), SettingsPane::provider) << "always the provider pane";

    commands.openWorkspace();
    ASSERT_TRUE(waitUntil([&] { return f.model->project() == f.workspace; }));
}

// canCheckForUpdates is false with no updater and with one whose feed is plain http, and in both
// cases nothing is fetched.
TEST(AppCommands, UpdateCheckOnlyWithAController)
{
    JSONObject valid { { "UpdateFeedURL", "https://updates.example.com/feed.json" }, { "UpdatePublicEDKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" },
        { "CFBundleShortVersionString", "1.0" } };
    JSONObject http = valid;
    http.set("UpdateFeedURL", "http://updates.example.com/feed.json");
    ScratchFolder downloads;
    auto fetches = std::make_shared<std::atomic<int>>(0);
    auto fetch = [fetches](const URL&, std::size_t, std::stop_token) -> std::string {
        ++*fetches;
        return "{}";
    };
    EXPECT_FALSE(AppCommands(nullptr, nullptr, nullptr).canCheckForUpdates()) << "no holder";
    AppUpdater withoutFeed(http, false, false, downloads.path(), fetch);
    EXPECT_FALSE(AppCommands(nullptr, nullptr, &withoutFeed).canCheckForUpdates());
    EXPECT_EQ(fetches->load(), 0);

    // A valid updater fetches once on its own as it starts. Waiting until it is no longer busy
    // lets that fetch finish before the manual check adds the second.
    AppUpdater updater(valid, false, false, downloads.path(), fetch);
    AppCommands commands(nullptr, nullptr, &updater);
    ASSERT_TRUE(commands.canCheckForUpdates());
    ASSERT_TRUE(waitUntil([&] { return !updater.controller()->busy(); }));
    EXPECT_EQ(fetches->load(), 1) << "the updater checks once when it starts";
    commands.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return !updater.controller()->busy(); }));
    EXPECT_EQ(fetches->load(), 2);
}
