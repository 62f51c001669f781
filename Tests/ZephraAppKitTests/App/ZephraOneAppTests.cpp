// The application object's wiring against the real engine and the Anthropic
// stand-in (no turn reaches it).
#include "AppModelTestSupport.h"

#include "Peers/StandInServer.h"
#include "ZephraAppKit/App/MacServices.h"
#include "ZephraAppKit/App/ZephraOneApp.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace zephra {
namespace {

namespace fs = std::filesystem;
using namespace zephra::testing;

struct AppFixture : AppModelFolders {
    StandInServer server;
    ScopedVariable homeVariable { "HOME", home.string() };
    std::vector<std::function<void()>> confirmations;

    AppFixture()
    {
        ProviderSettingsStore(defaults, secrets).save({ CLIProvider::anthropic, "claude-sonnet-4-5", server.baseURL() });
        secrets->write("test-key", "api-key.anthropic");
    }

    std::unique_ptr<ZephraOneApp> app(std::optional<std::string> computerName = "estacao")
    {
        CodeEngineHostFactory::Environment environment;
        environment.home = home;
        environment.credentialStore = [] { return std::make_shared<InMemorySecretStore>(); };
        ZephraOneApp::Dependencies dependencies;
        dependencies.model = AppModelFolders::dependencies(std::make_shared<CodeEngineHostFactory>(environment));
        dependencies.computerName = [computerName] { return computerName; };
        dependencies.confirm = [this](std::function<void()> proceed) { confirmations.push_back(std::move(proceed)); };
        return std::make_unique<ZephraOneApp>(std::move(dependencies));
    }

    fs::path trustedFolder(const std::string& name)
    {
        auto path = folder(name);
        TrustedFolders(defaults).trust(path);
        return path;
    }
};

TEST(ZephraOneApp, TheFolderAfterTheFirstOpenArgumentIsOpened)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        { { "zephra-one" }, std::nullopt },
        { { "zephra-one", "--open" }, std::nullopt },
        { { "zephra-one", "--open", "/srv/a" }, fs::path("/srv/a") },
        { { "zephra-one", "--open", "/srv/a", "--open", "/srv/b" }, fs::path("/srv/a") },
        { { "zephra-one", "--open", "proj" }, fs::path("/home/ana/proj") },
        { { "--open", "/srv/a" }, std::nullopt }, // the program's own path is never an argument
    };
    for (const auto& entry : cases)
        EXPECT_EQ(ZephraOneApp::folderToOpen(entry.arguments, "/home/ana"), entry.expected);
}

TEST(ZephraOneApp, TheDeviceNameIsTheHostNameOrTheSystemsName)
{
    EXPECT_EQ(ZephraOneApp::deviceName("estacao"), "estacao");
    EXPECT_EQ(ZephraOneApp::deviceName(""), "Linux");
    EXPECT_EQ(ZephraOneApp::deviceName(std::nullopt), "Linux");
    AppFixture f;
    EXPECT_EQ(f.app(std::nullopt)->deviceName(), "Linux");
}

TEST(ZephraOneApp, TheLaunchRunsOnceAndOpensTheFolderItWasGiven)
{
    AppFixture f;
    auto project = f.trustedFolder("projeto");
    auto app = f.app();
    ASSERT_TRUE(complete([&](auto done) { app->launch(project, done); }));
    EXPECT_EQ(app->model().project(), project);
    ASSERT_TRUE(app->model().session());
    EXPECT_TRUE(app->services().launched());

    // The window shown again: nothing is opened a second time.
    auto* session = app->model().session();
    ASSERT_TRUE(complete([&](auto done) { app->launch(f.trustedFolder("outro"), done); }));
    EXPECT_EQ(app->model().project(), project);
    EXPECT_EQ(app->model().session(), session);
}

TEST(ZephraOneApp, AFolderHandedOverByALaterLaunchOpensAndComesForward)
{
    AppFixture f;
    auto app = f.app();
    QSignalSpy forward(app.get(), &ZephraOneApp::activationRequested);
    auto untrusted = f.folder("recebido");
    ASSERT_TRUE(complete([&](auto done) { app->openRequested(untrusted, done); }));
    EXPECT_EQ(forward.count(), 1);
    EXPECT_EQ(app->model().pendingTrust(), untrusted) << "a handed-over folder is asked about like any other";
    ASSERT_TRUE(complete([&](auto done) { app->openRequested(std::nullopt, done); }));
    EXPECT_EQ(forward.count(), 2);
}

TEST(ZephraOneApp, TheInterruptQuestionIsTheOneTheAppShows)
{
    AppFixture f;
    auto app = f.app();
    ASSERT_TRUE(app->model().confirmInterrupt);
    bool proceeded = false;
    app->model().confirmInterrupt([&] { proceeded = true; });
    ASSERT_EQ(f.confirmations.size(), 1u);
    EXPECT_FALSE(proceeded) << "nothing goes on before the user confirms";
    f.confirmations.front()();
    EXPECT_TRUE(proceeded);
}

TEST(ZephraOneApp, TheWindowModeIsStoredAndAnythingElseReadsAsCode)
{
    AppFixture f;
    auto app = f.app();
    EXPECT_EQ(app->windowMode(), WindowMode::code);
    f.defaults->set(windowModeKey, JSONValue(std::string("Studio")));
    EXPECT_EQ(app->windowMode(), WindowMode::code);

    QSignalSpy changed(app.get(), &ZephraOneApp::windowModeChanged);
    app->setWindowMode(WindowMode::studio);
    app->setWindowMode(WindowMode::studio);
    EXPECT_EQ(f.defaults->string(windowModeKey), "studio");
    EXPECT_EQ(changed.count(), 1);
    app->setProperty("windowMode", "galeria");
    EXPECT_EQ(app->windowMode(), WindowMode::studio);

    EXPECT_FALSE(app->sidebarCollapsed());
    app->setSidebarCollapsed(true);
    EXPECT_EQ(f.defaults->boolean(ZephraOneApp::sidebarCollapsedKey), true);
}

TEST(ZephraOneApp, OnlyTheFirstDroppedAddressCountsAndOnlyAsAFolder)
{
    AppFixture f;
    auto app = f.app();
    auto file = f.scratch / "nota.txt";
    writeText(file, "x");
    auto first = f.folder("primeira");
    auto second = f.folder("segunda");
    auto local = [](const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); };

    EXPECT_FALSE(app->openDropped({}));
    EXPECT_FALSE(app->openDropped({ local(file) }));
    EXPECT_FALSE(app->openDropped({ local(file), local(first) }));
    EXPECT_FALSE(app->openDropped({ QUrl("https://example.com/pasta") }));
    EXPECT_FALSE(app->model().pendingTrust());

    EXPECT_TRUE(app->openDropped({ local(first), local(second) }));
    EXPECT_TRUE(waitUntil([&] { return app->model().pendingTrust() == first; }));
}

} // namespace
} // namespace zephra
