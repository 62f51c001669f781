// zephra-one: the desktop app. Without arguments it opens the main window
// with the last project (or the scratch workspace).
//   --open DIR                  opens that folder; when the app already runs for this user, hands the
//       folder to it and exits
//   --journal FILE              appends a line per change of the session that end-to-end tests wait for
//   --snapshot FIXTURE.json --out FILE.png [--appearance dark|light]
//       draws one view in one state to a PNG, offscreen, and exits (1 on a QML error)
//   --exit-after-first-frame   quits once the first frame is on screen (start-up benchmark); with
//       --open, the first frame that shows the folder's session (or why there is none);
//       with ZEPHRA_LAUNCH_NS (CLOCK_REALTIME nanoseconds at launch) it prints the time taken
//   --exit-after SECONDS        quits after that long, printing the resident memory (idle benchmark)
#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraAppKit/Design/AppearanceController.h"
#include "ZephraAppKit/App/AppBundle.h"
#include "ZephraAppKit/Design/DesktopMotionPreference.h"
#include "ZephraAppKit/App/AppCommands.h"
#include "ZephraAppKit/App/AppDelegate.h"
#include "ZephraAppKit/App/AppUpdater.h"
#include "ZephraAppKit/App/ChatHolder.h"
#include "ZephraAppKit/App/MacServices.h"
#include "ZephraAppKit/App/SharedGLContext.h"
#include "ZephraAppKit/App/SidebarCommands.h"
#include "ZephraAppKit/App/SingleInstance.h"
#include "ZephraAppKit/App/ZephraOneApp.h"
#include "ZephraAppKit/Design/ZRFonts.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraOne/App/SessionJournal.h"
#include "ZephraOne/App/SnapshotRenderer.h"
#include "ZephraOne/Background/MenuBarTray.h"
#include "ZephraOne/Background/QuickEntryPanelController.h"
#include "ZephraOne/Bridge/ViewServices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QtQml/qqmlextensionplugin.h>
Q_IMPORT_QML_PLUGIN(ZephraPlugin)

namespace {

bool hasArgument(int argc, char** argv, const char* name)
{
    for (int index = 1; index < argc; ++index) {
        if (qstrcmp(argv[index], name) == 0)
            return true;
    }
    return false;
}

long residentKilobytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void reportFirstFrame()
{
    QByteArray launch = qgetenv("ZEPHRA_LAUNCH_NS");
    if (launch.isEmpty())
        return;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long long elapsed = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec - launch.toLongLong();
    std::printf("first-frame-ms %.1f\n", elapsed / 1e6);
    std::fflush(stdout);
}

// The window mode and the sidebar flag live in the app object and in the
// menu commands; each follows the other's changes (both ignore a same value).
void bindMenuState(zephra::ZephraOneApp& app, zephra::AppCommands& commands)
{
    commands.setWindowMode(QString::fromUtf8(zephra::toText(app.windowMode()).data()));
    QObject::connect(&app, &zephra::ZephraOneApp::windowModeChanged, &commands,
        [&] { commands.setWindowMode(QString::fromUtf8(zephra::toText(app.windowMode()).data())); });
    QObject::connect(&commands, &zephra::AppCommands::windowModeChanged, &app, [&] {
        if (auto mode = zephra::windowModeFromText(commands.windowMode().toStdString()))
            app.setWindowMode(*mode);
    });
    auto& sidebar = commands.sidebar();
    QObject::connect(&app, &zephra::ZephraOneApp::sidebarCollapsedChanged, &sidebar,
        [&] { sidebar.setCollapsed(app.sidebarCollapsed()); });
    QObject::connect(&sidebar, &zephra::SidebarCommands::collapsedChanged, &app,
        [&] { app.setSidebarCollapsed(sidebar.collapsed()); });
}

} // namespace

int main(int argc, char** argv)
{
    bool snapshot = hasArgument(argc, argv, "--snapshot");
    if (snapshot) {
        // Still pictures need no display and look the same on every machine.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            qputenv("QT_QUICK_BACKEND", "software");
    }
    // The site view's web engine shares the application's GL context.
    zephra::SharedGLContext::prepare();
    // The tray icon is a Qt Widgets class, so the app needs a QApplication;
    // a still picture draws no tray and starts lighter without one.
    std::unique_ptr<QGuiApplication> gui = snapshot ? std::make_unique<QGuiApplication>(argc, argv)
                                                    : std::make_unique<QApplication>(argc, argv);
    QGuiApplication& application = *gui;
    application.setApplicationName("zephra-one");
    application.setApplicationDisplayName("Tessaly");

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption snapshotOption("snapshot", "Draw the view of a fixture to a PNG and exit.", "fixture");
    QCommandLineOption outOption("out", "Where --snapshot writes the PNG.", "file");
    QCommandLineOption appearanceOption("appearance", "dark or light, for --snapshot.", "appearance", "light");
    QCommandLineOption firstFrameOption("exit-after-first-frame", "Quit once the first frame is drawn.");
    QCommandLineOption exitAfterOption("exit-after", "Quit after this many seconds, printing the resident memory.", "seconds");
    QCommandLineOption openOption("open", "Open this project folder.", "folder");
    QCommandLineOption journalOption("journal", "Append a line per session change to this file (tests).", "file");
    parser.addOptions({ snapshotOption, outOption, appearanceOption, firstFrameOption, exitAfterOption, openOption,
        journalOption });
    parser.process(application);

    zephra::ZRFonts::registerFonts();
    QQuickStyle::setStyle("Basic");

    // A snapshot never reads or writes the user's preferences.
    auto preferences = snapshot ? zephra::PreferencesStore::inMemory()
                                : zephra::PreferencesStore::file(zephra::PreferencesStore::defaultFile());
    zephra::AppearanceController appearance(preferences);
    zephra::ViewEnvironment environment;
    environment.setSnapshot(snapshot);
    zephra::registerViewServices(&appearance, &environment);

    if (snapshot) {
        QString scheme = parser.value(appearanceOption);
        if (scheme != "dark" && scheme != "light") {
            std::fprintf(stderr, "snapshot: --appearance must be dark or light\n");
            return 2;
        }
        appearance.setAppearanceText(scheme);
        zephra::watchQmlMessages();
        QQmlEngine engine;
        zephra::installImageProviders(engine);
        return zephra::renderSnapshot(engine, { parser.value(snapshotOption), parser.value(outOption) });
    }

    // The desktop's reduce-motion wish reaches every view through the environment.
    auto* motion = zephra::DesktopMotionPreference::forSessionBus(&application);
    QObject::connect(motion, &zephra::DesktopMotionPreference::reduceMotionChanged, &environment,
        [&environment, motion] { environment.setReduceMotion(motion->reduceMotion()); });

    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index)
        arguments.emplace_back(argv[index]);
    std::error_code error;
    auto folder = zephra::ZephraOneApp::folderToOpen(arguments, std::filesystem::current_path(error));

    // One app per user: a second launch hands its folder over and ends.
    std::unique_ptr<zephra::SingleInstance> instance;
    if (auto socket = zephra::SingleInstance::defaultSocketPath()) {
        instance = std::make_unique<zephra::SingleInstance>(*socket);
        if (instance->claim(folder) == zephra::SingleInstance::Role::handedOver)
            return 0;
    }

    // The service account: its session from the keyring, its models, and the
    // access the sessions of the service's provider ask for on engine threads.
    // The application object keeps it for the life of the process.
    auto accountModel = std::make_unique<zephra::AccountViewModel>(preferences, zephra::SystemSecretStore::make(),
        zephra::HTTPClient::shared(), std::make_shared<zephra::SystemBrowserUserAgent>());
    zephra::AccountViewModel& account = *accountModel;
    auto dependencies = zephra::ZephraOneApp::standard(preferences);
    dependencies.model.zephraAccess = [&account] { return account.access(); };
    dependencies.account = std::move(accountModel);
    zephra::ZephraOneApp app(std::move(dependencies));
    zephra::registerApp(&app);
    QObject::connect(&account, &zephra::AccountViewModel::readyForAccount, &app,
        [&app, &account] { app.model().useZephraAccount(account.models()); });
    QObject::connect(&account, &zephra::AccountViewModel::signedOutFromMenu, &app,
        [&app] { app.model().signedOut(); });
    qmlRegisterSingletonInstance("ZephraServices", 1, 0, "Account", &account);
    if (instance) {
        QObject::connect(instance.get(), &zephra::SingleInstance::requested, &app,
            [&app](std::optional<std::filesystem::path> requested) { app.openRequested(std::move(requested)); });
    }
    // The menus and the quit guard. The bundle information names no update
    // feed, so the updater holder has no controller and the update command
    // stays off.
    zephra::AppUpdater updater(zephra::AppBundle::info(), zephra::AppLocations::current().isIsolated, false,
        zephra::AppLocations::current().supportDirectory / "Updates");
    zephra::AppCommands commands(&app.model(), preferences, &updater);
    zephra::AppDelegate delegate(&app.model());
    delegate.didFinishLaunching();
    bindMenuState(app, commands);
    // Windows opened from outside the views (a notification, the tray, quick
    // entry): the main window comes forward, a detached session's window is
    // raised (or opened) by the main window's content.
    app.services().openWindow = [&app](const std::string& scene, const std::optional<std::string>& value) {
        if (scene == "detached-session" && value)
            app.model().setWindowToShow(*value);
        else
            app.openRequested(std::nullopt);
    };
    delegate.setOpenMainWindow([&app] { app.openRequested(std::nullopt); });
    qmlRegisterSingletonInstance("ZephraServices", 1, 0, "Commands", &commands);
    qmlRegisterSingletonInstance("ZephraServices", 1, 0, "Delegate", &delegate);

    std::unique_ptr<zephra::SessionJournal> journal;
    if (parser.isSet(journalOption))
        journal = std::make_unique<zephra::SessionJournal>(app.model(), parser.value(journalOption).toStdString());

    zephra::watchQmlMessages();
    QQmlApplicationEngine engine;
    zephra::installImageProviders(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl("qrc:/qt/qml/Zephra/App/MainWindow.qml"));
    if (engine.rootObjects().isEmpty())
        return 1;

    // The background services' windows: the quick-entry panel, and the tray
    // icon with its panel. While the tray icon is shown, closing the main
    // window leaves the app running.
    auto& background = app.services().background();
    zephra::QuickEntryPanelController quickEntry(background, engine);
    background.setPanel(&quickEntry);
    zephra::MenuBarTray tray(background, engine,
        { .openApp = [&app] { app.openRequested(std::nullopt); },
            .openSettings = [&app] {
                app.openSettings("provider");
                app.openRequested(std::nullopt);
            },
            .quit = [&delegate] { delegate.requestQuit(); },
            .panelShown = [&account] {
                if (account.isSignedIn())
                    account.loadBalance();
            } });
    auto showAccount = [&tray, &account] {
        QVariantMap balance = account.balanceMap();
        tray.setAccount(account.isSignedIn(), balance.isEmpty() ? QVariant() : QVariant(balance));
    };
    showAccount();
    QObject::connect(&account, &zephra::AccountViewModel::stepChanged, &tray, showAccount);
    QObject::connect(&account, &zephra::AccountViewModel::balanceChanged, &tray, showAccount);
    delegate.setHasTray([&tray] { return tray.isIconShown(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&background] { background.stop(); });

    // The rest of start-up runs once the window is up.
    QTimer::singleShot(0, &app, [&app, folder] { app.launch(folder); });

    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window && parser.isSet(firstFrameOption)) {
        // With a folder to open, the frame that counts is the first one that
        // shows what became of it: its session, its start error, the trust
        // question or the welcome screen.
        auto settled = [&app, opens = folder.has_value()] {
            const auto& model = app.model();
            return !opens || model.session() || model.startError() || model.pendingTrust() || model.needsSetup();
        };
        QObject::connect(window, &QQuickWindow::frameSwapped, &application, [settled, reported = false]() mutable {
            if (reported || !settled())
                return;
            reported = true;
            reportFirstFrame();
            QCoreApplication::quit();
        }, Qt::QueuedConnection);
        // A settled state draws a new frame even when nothing else moves.
        for (auto signal : { &zephra::AppModel::sessionChanged, &zephra::AppModel::startErrorChanged,
                 &zephra::AppModel::pendingTrustChanged, &zephra::AppModel::needsSetupChanged })
            QObject::connect(&app.model(), signal, window, &QQuickWindow::update);
    }
    if (parser.isSet(exitAfterOption)) {
        QTimer::singleShot(static_cast<int>(parser.value(exitAfterOption).toDouble() * 1000), &application, [] {
            std::printf("idle-rss-kb %ld\n", residentKilobytes());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    return application.exec();
}
