// The application object's wiring against the real engine and the Anthropic
// stand-in (no turn reaches it).
#include "AppModelTestSupport.h"

#include "../Account/AccountTestSupport.h"
#include "../Sync/SyncTestSupport.h"
#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "VigilKit/CrashHandler.h"
#include "VigilKit/LogBuffer.h"
#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraAppKit/App/AppBundle.h"
#include "ZephraAppKit/App/AppSync.h"
#include "ZephraAppKit/App/ChatHolder.h"
#include "ZephraAppKit/App/MacServices.h"
#include "ZephraAppKit/App/ZephraOneApp.h"
#include "ZephraAppKit/Background/BackgroundServices.h"
#include "ZephraAppKit/Background/ConversationRef.h"
#include "ZephraAppKit/Reporter/VigilHub.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Sync/SyncController.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraChatTests/ScriptedProvider.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/HTTPSyncAPI.h"

#include <QPointer>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace zephra {
namespace {

namespace fs = std::filesystem;
using namespace zephra::testing;

struct AppFixture : AppModelFolders {
    StandInServer server;
    // HOME points at the scratch home while the fixture lives.
    ScopedVariable homeVariable { "HOME", home.string() };
    std::vector<std::function<void()>> confirmations;

    AppFixture()
    {
        ProviderSettingsStore(defaults, secrets).save({ CLIProvider::anthropic, "claude-sonnet-4-5", server.baseURL() });
        secrets->write("test-key", "api-key.anthropic");
    }

    // Passing nullopt for computerName stands for an unknown host name; the app's deviceName then
    // reads "Linux".
    std::unique_ptr<ZephraOneApp> app(std::optional<std::string> computerName = "estacao",
        std::function<void(ZephraOneApp::Dependencies&)> adjust = {})
    {
        CodeEngineHostFactory::Environment environment;
        environment.home = home;
        // Each call returns a new in-memory credential store, so credentials never leave the test
        // process.
        environment.credentialStore = [] { return std::make_shared<InMemorySecretStore>(); };
        ZephraOneApp::Dependencies dependencies;
        dependencies.model = AppModelFolders::dependencies(std::make_shared<CodeEngineHostFactory>(environment));
        dependencies.computerName = [computerName] { return computerName; };
        // Never calls proceed itself: a test calls the stored callback to agree, or leaves it
        // uncalled to decline.
        dependencies.confirm = [this](std::function<void()> proceed) { confirmations.push_back(std::move(proceed)); };
        if (adjust)
            adjust(dependencies);
        return std::make_unique<ZephraOneApp>(std::move(dependencies));
    }

    // A folder already marked trusted, so opening it skips the trust question.
    fs::path trustedFolder(const std::string& name)
    {
        auto path = folder(name);
        TrustedFolders(defaults).trust(path);
        return path;
    }
};

// folderToOpen takes the argument right after the first "--open" and never reads the first
// argument. A relative one such as "proj" is joined to the home passed in. An "--open" with
// nothing after it gives no folder, and a second "--open" is ignored.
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

// An empty host name and a missing one both read as "Linux".
TEST(ZephraOneApp, TheDeviceNameIsTheHostNameOrTheSystemsName)
{
    EXPECT_EQ(ZephraOneApp::deviceName("estacao"), "estacao");
    EXPECT_EQ(ZephraOneApp::deviceName(""), "Linux");
    EXPECT_EQ(ZephraOneApp::deviceName(std::nullopt), "Linux");
    AppFixture f;
    // The instance form reads the computerName dependency, missing here.
    EXPECT_EQ(f.app(std::nullopt)->deviceName(), "Linux");
}

// Only the first launch opens its folder. A second launch still completes, but leaves the project
// and the very same session object in place.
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

// openRequested emits activationRequested every time, with or without a folder. An untrusted
// folder is held for the trust answer rather than opened.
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

// The model's confirmInterrupt goes through the confirm dependency, so proceed runs only when the
// stored confirmation is called.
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

// windowMode reads the stored text and matches it exactly, so "Studio" reads as code. Setting the
// same mode twice emits one change, and an unknown name set through the property leaves the mode
// as it was.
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

// Every window's session pane keeps its unsent draft through the app, so a
// draft typed in one window comes back wherever that session shows next.
TEST(ZephraOneApp, DraftsAreKeptPerSessionAndAnEmptyOneForgetsTheEntry)
{
    // keep stores the text as typed and the attachments in order, and draft returns them as a map,
    // or an invalid value when nothing is kept. Whitespace-only text with no attachments removes
    // the entry. An empty session id stores nothing.
    AppFixture f;
    auto app = f.app();
    EXPECT_FALSE(app->draft("s1").isValid());
    app->keep("s1", "  corrija o teste\n", { "src/a file.c", "b.c" });
    app->keep("s2", "outro", {});
    auto kept = app->draft("s1").toMap();
    EXPECT_EQ(kept.value("text").toString(), "  corrija o teste\n") << "kept as typed";
    EXPECT_EQ(kept.value("attachments").toStringList(), (QStringList { "src/a file.c", "b.c" }));
    // The same entry is visible through the app model's own drafts store.
    EXPECT_EQ(app->model().drafts().draft("s2")->text, "outro") << "the app model's drafts";

    app->keep("s1", " \n", {});
    EXPECT_FALSE(app->draft("s1").isValid()) << "a blank draft without attachments forgets the entry";
    app->keep("", "sem sessão", {});
    EXPECT_FALSE(app->draft("").isValid()) << "a pane without a stored session keeps nothing";
}

TEST(ZephraOneApp, TheWelcomeScreenLinksToTheBuiltInSitesPlansPage)
{
    AppFixture f;
    auto app = f.app();
    // The plans page address is built into the app rather than read from settings.
    EXPECT_EQ(app->property("plansURL").toString(), QString("https://zephra.app/comprar"));
    // The version property comes straight from AppBundle::version.
    EXPECT_EQ(app->property("version").toString().toStdString(), std::string(AppBundle::version));
}

// openDropped accepts only when the first URL is a local folder, and then returns true. A file
// first, a web address or an empty list returns false and raises no trust question. When a folder
// comes first, the entries after it are ignored.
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
    // The untrusted folder ends up awaiting trust only after the open runs, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return app->model().pendingTrust() == first; }));
}

// services().open routes a conversation reference. A detached code session brings its own window
// forward and leaves the mode alone. Any other code session shows the main window in code mode. A
// chat or studio reference switches to that mode and asks for the main window.
TEST(ZephraOneApp, TheHubShowsEachConversationInItsWindowAndMode)
{
    AppFixture f;
    auto project = f.trustedFolder("projeto");
    auto app = f.app();
    std::vector<std::string> windows;
    // Replaced so that each window request is recorded as "scene:value", or as just the scene when
    // no value is given.
    app->services().openWindow = [&](const std::string& scene, const std::optional<std::string>& value) {
        windows.push_back(value ? scene + ":" + *value : scene);
    };
    ASSERT_TRUE(complete([&](auto done) { app->launch(project, done); }));
    auto first = *app->model().currentSessionID();

    // A session in a window of its own: that window comes forward, the main
    // window keeps its mode.
    app->setWindowMode(WindowMode::chat);
    // The result passed to detach's callback is ignored; done only marks completion.
    ASSERT_TRUE(complete([&](auto done) { app->model().detach(first, project, [done](auto) { done(); }); }));
    ASSERT_TRUE(app->model().detached().contains(first));
    app->services().open(ConversationRef::code(first, project));
    EXPECT_EQ(windows, (std::vector<std::string> { "detached-session:" + first }));
    EXPECT_EQ(app->windowMode(), WindowMode::chat);
    EXPECT_EQ(f.defaults->string(windowModeKey), "chat");

    // Any other session: the main window in code mode, the session opened there.
    windows.clear();
    // Whatever session the main window shows after the detach.
    auto other = *app->model().currentSessionID();
    app->setWindowMode(WindowMode::studio);
    app->services().open(ConversationRef::code(other, project));
    EXPECT_EQ(windows, (std::vector<std::string> { "main" }));
    EXPECT_EQ(app->windowMode(), WindowMode::code);

    // A chat without a chat store still switches to chat mode and requests nothing.
    windows.clear();
    app->services().open(ConversationRef::chat("c-1"));
    EXPECT_EQ(windows, (std::vector<std::string> { "main" }));
    EXPECT_EQ(app->windowMode(), WindowMode::chat);
    // requested() stays empty because no account is signed in, so there is no chat store to start
    // the chat in.
    EXPECT_FALSE(app->chat().requested());
    app->services().open(ConversationRef::studio("v-1"));
    EXPECT_EQ(app->windowMode(), WindowMode::studio);

    // The detached session is closed before the fixture goes.
    ASSERT_TRUE(complete([&](auto done) { app->model().closeDetached(first, done); }));
}

// Each started session is watched until a newer one replaces its view model. Each poll calls
// tick(), so the background services get their turn to stop watching the first session.
TEST(ZephraOneApp, StartedSessionsAreWatchedUntilTheirViewModelGoes)
{
    AppFixture f;
    auto project = f.trustedFolder("projeto");
    auto app = f.app();
    auto& activity = app->services().background().activity();
    ASSERT_TRUE(complete([&](auto done) { app->launch(project, done); }));
    auto first = *app->model().currentSessionID();
    EXPECT_TRUE(activity.watches(first));
    EXPECT_TRUE(app->services().background().shortcut().status().kind == QuickEntryShortcut::Status::Case::unavailable)
        << "the launch registers the hot key (here with the stand-in that grabs nothing)";

    // A new session in the same window ends the first one's view model.
    ASSERT_TRUE(complete([&](auto done) { app->model().newSession(done); }));
    auto second = *app->model().currentSessionID();
    ASSERT_NE(second, first);
    EXPECT_TRUE(activity.watches(second));
    ASSERT_TRUE(waitUntil([&] {
        app->services().background().tick();
        return !activity.watches(first);
    }));
}

struct SignedInFixture : AppFixture {
    std::unique_ptr<testing::AccountSiteStandIn> site = testing::makeSite();
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
    std::shared_ptr<const ModelProvider> provider = std::make_shared<chattest::ScriptedProvider>(
        std::vector<chattest::ScriptedProvider::Reply> { { { ModelEvent::text("Lima.") }, nullptr } });
    std::vector<std::filesystem::path> chatFolders;
    // Whether each chat store was given the account's sync for its lanes.
    std::vector<bool> chatLanes;

    std::unique_ptr<ZephraOneApp> signedOutApp(std::function<void(ZephraOneApp::Dependencies&)> adjust = {})
    {
        return app("estacao", [this, adjust](ZephraOneApp::Dependencies& dependencies) {
            if (adjust)
                adjust(dependencies);
            // The account view model keeps its state in the fixture's defaults and secrets and
            // uses the fixture's own HTTP client.
            dependencies.account = std::make_unique<AccountViewModel>(defaults, secrets, http,
                std::make_shared<SystemBrowserUserAgent>());
            // Called when an account is signed in. It records the account's chat folder and lane
            // flag, then builds a local store in that folder that answers through the scripted
            // provider.
            dependencies.makeChatStore = [this](const SyncSetup::Owner&, const ZephraAccess&,
                                             const SyncSetup::AccountFiles& files, const SyncSetup::AccountSync& sync,
                                             const std::string& defaultModel, std::function<void(const std::string&)>) {
                chatFolders.push_back(files.chatFolder);
                // True only when both the account and its API are present in the sync handed over.
                chatLanes.push_back(sync.account && sync.api);
                return ChatStore::make(
                    std::nullopt, [this](const std::string&, const std::string&) { return provider; }, std::nullopt,
                    defaultModel, std::make_shared<ChatLocalStore>(files.chatFolder, [](const std::string&) {}));
            };
        });
    }

    // Full sign-in: connect to the site, request a code for the address, then verify with the last
    // code the site issued.
    void signIn(AccountViewModel& account)
    {
        ASSERT_TRUE(complete([&](auto done) { account.connect(site->baseURL(), done); }));
        ASSERT_TRUE(complete([&](auto done) { account.sendCode("ana@example.com", done); }));
        ASSERT_TRUE(complete([&](auto done) { account.verify(site->lastCode(), done); }));
        ASSERT_TRUE(account.isSignedIn());
    }
};

// A chat store exists only while someone is signed in, in "chats-" + userID under the support
// folder. Quick entry then starts a conversation with the trimmed text, switches to chat mode,
// asks for the main window, watches the conversation and clears the draft. After sign-out, a quick
// entry only brings the main window forward and keeps the draft.
TEST(ZephraOneApp, ChatHasTheSignedInAccountsStoreUntilSignOut)
{
    SignedInFixture f;
    auto app = f.signedOutApp();
    ASSERT_TRUE(complete([&](auto done) { app->launch(std::nullopt, done); }));
    EXPECT_FALSE(app->chat().store()) << "nobody is signed in";

    f.signIn(*app->account());
    ASSERT_TRUE(waitUntil([&] { return app->chat().store() != nullptr; }));
    ASSERT_EQ(f.chatFolders.size(), 1u);
    auto userID = app->account()->userID();
    ASSERT_TRUE(userID);
    EXPECT_EQ(f.chatFolders.front(), f.support / ("chats-" + *userID));

    // Quick entry starts a chat through the holder's store and asks chat mode to show it.
    std::vector<std::string> windows;
    app->services().openWindow = [&](const std::string& scene, const std::optional<std::string>&) {
        windows.push_back(scene);
    };
    auto& background = app->services().background();
    background.quickEntry().setDraft("  Capital do Peru?\n");
    background.sendQuickEntry();
    auto requested = app->chat().requested();
    ASSERT_TRUE(requested);
    // The requested conversation is the store's own object for that id, not a copy kept elsewhere.
    EXPECT_EQ(app->chat().store()->conversation(requested->id()), requested);
    ASSERT_FALSE(requested->entries().empty());
    // The leading spaces and trailing newline are trimmed before the chat starts.
    EXPECT_EQ(requested->entries().front().text, "Capital do Peru?");
    EXPECT_EQ(app->windowMode(), WindowMode::chat);
    EXPECT_EQ(windows, (std::vector<std::string> { "main" }));
    EXPECT_TRUE(background.activity().watches(requested->id()));
    EXPECT_EQ(background.quickEntry().draft(), "");

    ASSERT_TRUE(complete([&](auto done) { app->account()->signOut(done); }));
    EXPECT_TRUE(waitUntil([&] { return app->chat().store() == nullptr; }));

    // Signed out, a quick entry brings the main window forward and keeps the draft.
    windows.clear();
    background.quickEntry().setDraft("Outra pergunta");
    background.sendQuickEntry();
    EXPECT_EQ(windows, (std::vector<std::string> { "main" }));
    EXPECT_EQ(background.quickEntry().draft(), "Outra pergunta");
}

// The stand-in sync service and the Python phone beside a signed-in app.
struct SyncedAppFixture : SignedInFixture {
    // A sync service process run beside the app, with a phone process whose state file lives in
    // the scratch folder.
    synctest::SyncServiceProcess service;
    synctest::PythonPhone phone { service, scratch / "phone.json" };
    // Sync keys go to this store of their own, so the test can look up the vault entry directly.
    std::shared_ptr<InMemorySecretStore> syncSecrets = std::make_shared<InMemorySecretStore>();
    // Counts syncAPI calls, which shows whether configureSync built a new client.
    int clientsMade = 0;

    // The sync service's account is the one its token names.
    SyncedAppFixture() { site->addUser("ana@example.com", "acct-1"); }

    std::unique_ptr<ZephraOneApp> syncedApp()
    {
        return signedOutApp([this](ZephraOneApp::Dependencies& dependencies) {
            // Ignores the access it is handed and returns the service's own client.
            dependencies.syncAPI = [this](const ZephraAccess&) {
                ++clientsMade;
                return service.api();
            };
            dependencies.syncSecrets = syncSecrets;
        });
    }
};

// Each look at the phone starts a Python process: minutes on a loaded machine.
bool waitForPhone(const std::function<bool()>& condition)
{
    // Allows 180 seconds per wait instead of waitUntil's default.
    return waitUntil(condition, std::chrono::seconds(180));
}

bool phaseIs(SyncController& sync, const auto& kind) { return sync.phase().is(kind); }

// Covers sync across one account's life. Signing in and configuring leaves sync Off, with one
// client and chat lanes. Turning it on and pairing adds the phone, and a new session reaches it.
// Configuring again builds nothing, and signing out makes sync Unavailable.
TEST(ZephraOneApp, SyncBelongsToTheSignedInAccountAndMirrorsItsSessionsToThePhone)
{
    SyncedAppFixture f;
    auto project = f.trustedFolder("projeto");
    auto app = f.syncedApp();
    auto& sync = app->sync();
    ASSERT_TRUE(complete([&](auto done) { app->launch(std::nullopt, done); }));
    EXPECT_TRUE(phaseIs(sync, SyncController::Phase::Unavailable {})) << "nobody is signed in";

    // Signing in sets sync up; a second set-up for the same account builds
    // nothing and returns once the first one's load has ended.
    f.signIn(*app->account());
    ASSERT_TRUE(complete([&](auto done) { app->configureSync(done); }));
    EXPECT_TRUE(phaseIs(sync, SyncController::Phase::Off {})) << "an account that never turned sync on";
    const auto userID = app->account()->userID().value_or("");
    ASSERT_FALSE(userID.empty());
    EXPECT_EQ(f.clientsMade, 1);
    EXPECT_EQ(f.chatLanes, std::vector<bool> { true }) << "chat's lanes go through the same sync account";

    // Sync turned on here and a phone paired, as the devices pane does it.
    sync.turnOn();
    // Waits for either On or an error, so a failure ends the wait early and the next assert prints
    // the message.
    ASSERT_TRUE(waitForPhone([&] { return phaseIs(sync, SyncController::Phase::On {}) || sync.errorMessage(); }));
    ASSERT_TRUE(phaseIs(sync, SyncController::Phase::On {})) << sync.errorMessage().value_or("");
    sync.startPairing();
    ASSERT_TRUE(waitForPhone([&] { return phaseIs(sync, SyncController::Phase::ShowingCode {}); }));
    // The pairing code is read out of the ShowingCode phase and passed to the phone process.
    const auto code = std::get<SyncController::Phase::ShowingCode>(sync.phase().value).code;
    f.phone.run({ "join", "--code", code, "--name", "iPhone" });
    ASSERT_TRUE(waitForPhone([&] { return phaseIs(sync, SyncController::Phase::Confirming {}); }));
    sync.approve();
    f.phone.run({ "finish" });
    // Two devices once pairing ends: this app and the phone.
    ASSERT_TRUE(waitForPhone([&] { return sync.devices().size() == 2; }));
    // The keys sit under "sync-" followed by the user id.
    EXPECT_TRUE(f.syncSecrets->read("sync-" + userID)) << "the keys are kept under the account's own vault name";

    // A session started now reaches the phone; its cursors go to the account's file.
    ASSERT_TRUE(complete([&](auto done) { app->model().openProject(project, done); }));
    const auto id = app->model().currentSessionID().value_or("");
    ASSERT_FALSE(id.empty());
    // Some event for this session id has arrived on the phone's side.
    ASSERT_TRUE(waitForPhone([&] { return f.phone.read(id).events > 0; }));
    EXPECT_TRUE(fs::exists(f.support / ("sync-cursors-" + userID + ".json")));

    // Set up again for the same account: nothing is built, sync stays on.
    ASSERT_TRUE(complete([&](auto done) { app->configureSync(done); }));
    EXPECT_EQ(f.clientsMade, 1);
    EXPECT_EQ(f.chatLanes.size(), 1u);
    EXPECT_TRUE(phaseIs(sync, SyncController::Phase::On {}));

    // Signed out: sync has no account.
    ASSERT_TRUE(complete([&](auto done) { app->account()->signOut(done); }));
    ASSERT_TRUE(waitUntil([&] { return phaseIs(sync, SyncController::Phase::Unavailable {}); }));
    EXPECT_EQ(f.clientsMade, 1);
}

// The reporter's log lines that carry `text`.
std::size_t loggedLines(VigilHub& vigil, const std::string& text)
{
    // Counts, in a snapshot of the reporter's collected log lines, those containing `text`.
    auto lines = vigil.collector().logs()->snapshot();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// A sync service on a refused port makes turnOn fail. The error is logged once, as "sincronização:
// " followed by the message, and signing out clears it without another line.
TEST(ZephraOneApp, ASyncErrorIsLoggedOnceAndItsClearingNotAtAll)
{
    SignedInFixture f;
    JSONObject info = AppBundle::info();
    // The reporter's ingest address points at a refused loopback port, so nothing is delivered.
    info.set("ZephraVigilIngestURL", std::string("https://127.0.0.1:1/api/v1/vigil"));
    auto app = f.signedOutApp([&](ZephraOneApp::Dependencies& dependencies) {
        dependencies.makeVigil = [&](AccountViewModel* account) {
            return ZephraOneApp::makeVigil(info, f.defaults, f.support, account);
        };
        // A sync service on a loopback port that refuses every connection.
        dependencies.syncAPI = [](const ZephraAccess& access) {
            // A plain-http loopback address on port 1, where every connection is refused.
            return std::make_shared<HTTPSyncAPI>(URL::parse("http://127.0.0.1:1/").value(), access.accessToken);
        };
        dependencies.syncSecrets = std::make_shared<InMemorySecretStore>();
    });
    ASSERT_TRUE(app->vigil());
    auto& sync = app->sync();
    f.signIn(*app->account());
    ASSERT_TRUE(complete([&](auto done) { app->configureSync(done); }));
    // Configuring sync alone logs nothing; only turning it on produces the error.
    EXPECT_EQ(loggedLines(*app->vigil(), "sincronização: "), 0u);

    sync.turnOn();
    // Waits for exactly one line, so a repeated error line would keep the count from settling at
    // 1.
    ASSERT_TRUE(waitUntil([&] { return loggedLines(*app->vigil(), "sincronização: ") == 1; }));
    ASSERT_TRUE(sync.errorMessage());
    EXPECT_EQ(loggedLines(*app->vigil(), "sincronização: " + *sync.errorMessage()), 1u);

    // Signing out clears the error: nothing more is logged.
    ASSERT_TRUE(complete([&](auto done) { app->account()->signOut(done); }));
    ASSERT_TRUE(waitUntil([&] { return phaseIs(sync, SyncController::Phase::Unavailable {}); }));
    EXPECT_FALSE(sync.errorMessage());
    EXPECT_EQ(loggedLines(*app->vigil(), "sincronização: "), 1u);
    // The app goes first, then the crash handler, so later tests start without one installed.
    app.reset();
    CrashHandler::uninstall();
}

std::size_t userRows(const SessionViewModel& session, const std::string& text)
{
    // Counts user transcript rows whose text equals `text` exactly.
    return std::count_if(session.items().begin(), session.items().end(), [&](const TranscriptItem& item) {
        const auto* user = std::get_if<TranscriptItem::User>(&item.value);
        return user && user->text == text;
    });
}

namespace stand_in = testing::anthropic;

// A turn that stops at an approval: it runs until something ends it.
void holdAtApproval(StandInServer& server, const fs::path& file)
{
    // Queues one streamed reply asking to run Write on `file`, with stop reason tool_use. The turn
    // then stops at an approval and keeps running until something ends it.
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::toolUse("w1", "Write",
        JSONValue::object({ { "file_path", file.string() }, { "content", "um\n" } })) };
    reply.stopReason = "tool_use";
    server.enqueue(stand_in::messagesPath, stand_in::streamed(reply));
}

// The phone's prompt is submitted only when the request starts a session in the requested folder.
// A trusted folder opens directly, and an idle open project gets a new session there. A folder
// awaiting trust, or one that would interrupt a running turn, has the request answered without the
// prompt. The folder still opens later, once the user agrees.
TEST(ZephraOneApp, ThePhonesPromptGoesOnlyToASessionStartedForItsFolder)
{
    struct Case {
        const char* name;
        std::string openFirst; // a project open before the request, "" for none
        bool runningTurn; // that project's session runs a turn
        std::string requested;
        bool trusted;
        bool submitted;
    };
    const Case cases[] = {
        { "a trusted folder", "", false, "pedido", true, true },
        { "the open project, idle: a new session there", "pedido", false, "pedido", true, true },
        { "a folder waiting for the trust answer", "", false, "pedido", false, false },
        { "a turn runs and the user declines the interruption", "aberto", true, "pedido", true, false },
    };
    const std::string prompt = "Pelo telefone";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        // Trusted cases are pre-marked; the others leave the trust question to be asked.
        auto requested = c.trusted ? f.trustedFolder(c.requested) : f.folder(c.requested);
        auto app = f.app();
        QPointer<SessionViewModel> earlier;
        if (!c.openFirst.empty()) {
            auto first = f.trustedFolder(c.openFirst);
            ASSERT_TRUE(complete([&](auto done) { app->model().openProject(first, done); }));
            earlier = app->model().session();
            ASSERT_TRUE(earlier);
            if (c.runningTurn) {
                holdAtApproval(f.server, first / "a.txt");
                earlier->submit("Escreva");
                ASSERT_TRUE(waitUntil([&] { return earlier->isRunning() && earlier->pendingApproval(); }));
            }
        }
        if (c.submitted) {
            stand_in::Reply reply;
            reply.blocks = { stand_in::Block::text({ "Certo." }) };
            f.server.enqueue(stand_in::messagesPath, stand_in::streamed(reply));
        }

        // Called as a phone request arriving through sync.
        app->sync().onNewSession(requested.string(), prompt);

        // A session exists, it is not the one open before, and the project is the requested
        // folder.
        auto startedThere = [&] {
            auto* session = app->model().session();
            return session && session != earlier.data() && app->model().project() == requested;
        };
        if (c.submitted) {
            ASSERT_TRUE(waitUntil([&] { return startedThere() && userRows(*app->model().session(), prompt) == 1; }));
            // Holds trivially when no project was open beforehand.
            EXPECT_TRUE(!earlier || userRows(*earlier, prompt) == 0);
            // Waits for the turn to finish before the fixture goes.
            ASSERT_TRUE(waitUntil([&] { return !app->model().session()->isRunning(); }));
            continue;
        }
        // The request has been answered: the folder still opens once the user
        // says so, but the prompt never reaches it.
        if (c.runningTurn) {
            // The running turn led to one confirmation request, which has not been answered yet.
            ASSERT_EQ(f.confirmations.size(), 1u);
            EXPECT_EQ(app->model().session(), earlier.data());
            EXPECT_EQ(userRows(*earlier, prompt), 0u);
            EXPECT_TRUE(earlier->queued().empty()) << "not even queued behind the running turn";
            // Calling the stored confirmation stands for the user agreeing afterwards.
            f.confirmations.front()();
        } else {
            EXPECT_EQ(app->model().pendingTrust(), requested);
            EXPECT_FALSE(app->model().session());
            // Trusting the folder now lets it open, without the prompt.
            ASSERT_TRUE(complete([&](auto done) { app->model().answerTrust(true, false, done); }));
        }
        ASSERT_TRUE(waitUntil(startedThere));
        EXPECT_EQ(userRows(*app->model().session(), prompt), 0u);
        EXPECT_FALSE(app->model().session()->isRunning());
    }
}

// A relative path is answered at once with false, raising no trust question and opening no
// session.
TEST(ZephraOneApp, ThePhoneCannotStartASessionFromARelativePath)
{
    AppFixture f;
    auto app = f.app();
    bool answered = false;
    // Starts true, so the check shows the callback set it to false.
    bool submitted = true;
    AppSync::newSession(&app->model(), "projeto", "Oi", [&](bool sent) {
        answered = true;
        submitted = sent;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(submitted);
    EXPECT_FALSE(app->model().pendingTrust());
    EXPECT_FALSE(app->model().session());
}

// A crash file of an earlier run of the app, as its signal handler writes it.
void writeCrash(const std::filesystem::path& folder, const JSONObject& info, const std::string& incident, double ageSeconds)
{
    // Reads a string entry from info; every key used below must be present in it.
    auto text = [&](const char* key) { return *info.find(key)->asString(); };
    // One header line with the app's identity and the incident id, then the body on the next line.
    std::string header = R"({"app_name":")" + text("CFBundleExecutable") + R"(","bundleID":")" + text("CFBundleIdentifier")
        + R"(","app_version":")" + text("CFBundleShortVersionString") + R"(","build_version":")" + text("CFBundleVersion")
        + R"(","bug_type":"309","incident_id":")" + incident + R"(","timestamp":"2026-12-17 01:00:00.00 +0000"})";
    std::string body = R"({"exception":{"type":"SIGSEGV","subtype":"SEGV_MAPERR at 0x10"},"faultingThread":0,"threads":[{"frames":[]}]})";
    auto path = folder / ("zephra-one-" + incident + ".ips");
    writeText(path, header + "\n" + body);
    // Backdates the file by ageSeconds. With 60 here and a last scan mark 3600 seconds back, the
    // crash is newer than the last scan.
    std::filesystem::last_write_time(path,
        std::filesystem::file_time_type::clock::now()
            - std::chrono::duration_cast<std::filesystem::file_time_type::duration>(std::chrono::duration<double>(ageSeconds)));
}

// Queued reports that carry `incident` (a hang of a slow machine may queue others).
std::size_t queuedReports(const std::filesystem::path& support, const std::string& incident)
{
    std::size_t count = 0;
    std::error_code error;
    // The error_code form ends the loop on a missing queue folder instead of throwing, so the
    // count is then 0.
    for (const auto& entry : std::filesystem::directory_iterator(support / "Vigil" / "queue", error)) {
        if (entry.is_regular_file() && readText(entry.path()).find(incident) != std::string::npos)
            ++count;
    }
    return count;
}

// Each of two launches must leave exactly one queued report for the incident, so the second launch
// does not queue it again.
TEST(ZephraOneApp, TheReporterQueuesACrashOfTheLastRunOnce)
{
    AppFixture f;
    // A loopback address that refuses connections: the report stays queued.
    JSONObject info = AppBundle::info();
    info.set("ZephraVigilIngestURL", std::string("https://127.0.0.1:1/api/v1/vigil"));
    // The last scan mark is an hour back, so a crash written 60 seconds ago counts as new.
    f.defaults->set(VigilHub::lastCrashScanKey, JSONValue(Date::now().adding(-3600).secondsSinceReferenceDate()));
    auto crashes = VigilHub::crashDirectory(f.support);
    std::filesystem::create_directories(crashes);
    const std::string incident = "11111111-1111-4111-8111-111111111111";
    writeCrash(crashes, info, incident, 60);

    auto withReporter = [&](ZephraOneApp::Dependencies& dependencies) {
        dependencies.makeVigil = [&](AccountViewModel* account) {
            return ZephraOneApp::makeVigil(info, f.defaults, f.support, account);
        };
    };
    // The same defaults and support folder carry over from the first launch to the second.
    for (int launch = 0; launch < 2; ++launch) {
        auto app = f.app("estacao", withReporter);
        ASSERT_TRUE(app->vigil());
        ASSERT_TRUE(complete([&](auto done) { app->launch(std::nullopt, done); }));
        // The GUI thread keeps turning meanwhile, so the hang watchdog has nothing to report.
        auto scanned = app->vigil()->launch();
        ASSERT_TRUE(waitUntil([&] { return scanned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        // Lets the collector finish its work before the queue folder is counted.
        app->vigil()->collector().settle();
        EXPECT_EQ(queuedReports(f.support, incident), 1u) << "launch " << launch + 1;
        app->reportArea("code");
        // reportArea records the area on the reporter.
        EXPECT_EQ(app->vigil()->area(), "code");
    }
    CrashHandler::uninstall();

    // Without an ingest address there is no reporter at all.
    auto plain = f.app("estacao", [&](ZephraOneApp::Dependencies& dependencies) {
        dependencies.makeVigil = [&](AccountViewModel* account) {
            // No ingest address in this info, so makeVigil returns no reporter.
            JSONObject none { { "CFBundleExecutable", "zephra-one" }, { "CFBundleIdentifier", "app.zephra.tests" },
                { "CFBundleShortVersionString", "0.1.0" }, { "CFBundleVersion", "0.1.0" } };
            return ZephraOneApp::makeVigil(none, f.defaults, f.support, account);
        };
    });
    EXPECT_FALSE(plain->vigil());
    plain->reportArea("chat"); // nothing to tell
}

} // namespace
} // namespace zephra
