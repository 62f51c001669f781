/*
 * Builds and owns the application's top-level objects and hands them to the views. standard()
 * assembles the production dependencies. The constructor turns them into the app model, the chat
 * holder, the services object, the sync controller and an optional reporter hub, and links their
 * callbacks through QPointer or raw hub pointers that the destructor's order keeps valid. launch()
 * restores the account, starts the reporter, configures sync and only then opens a project. Later
 * sign-in steps reconfigure sync. Window mode and sidebar state are read from the preferences once
 * and written back on each change.
 */
#include "ZephraAppKit/App/ZephraOneApp.h"

#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraAppKit/Account/AccountSession.h"
#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AccountChatStore.h"
#include "ZephraAppKit/App/AppBundle.h"
#include "ZephraAppKit/App/AppSync.h"
#include "ZephraAppKit/App/ChatHolder.h"
#include "ZephraAppKit/App/MacServices.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Reporter/ReporterSetup.h"
#include "ZephraAppKit/Reporter/VigilHub.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Session/SessionViewValues.h"
#include "ZephraAppKit/Sync/SyncController.h"
#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraCodeKit/Settings/KeychainSecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraChat/ChatStore.h"

#include <QCoreApplication>
#include <QPointer>

#include <unistd.h>

#include <climits>

namespace zephra {

namespace fs = std::filesystem;

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

} // namespace

// Provider keys go to the keychain and the other settings to the preferences. Sync and chat use
// the shared HTTP client, and interrupts are confirmed through the overlays. The reporter factory
// is only captured here; the constructor calls it with its account model.
ZephraOneApp::Dependencies ZephraOneApp::standard(std::shared_ptr<PreferencesStore> defaults)
{
    const auto& locations = AppLocations::current();
    Dependencies result;
    auto secrets = std::make_shared<KeychainSecretStore>(locations.keychainService);
    result.model.settings = std::make_shared<ProviderSettingsStore>(defaults, secrets);
    result.model.trust = std::make_shared<TrustedFolders>(defaults);
    result.model.factory = std::make_shared<CodeEngineHostFactory>();
    result.model.defaults = defaults;
    result.model.scratchDirectory = AppModel::defaultScratchDirectory();
    result.model.catalog = std::make_shared<StoreSessionCatalog>(StoreSessionCatalog::standard());
    // Until the account model is wired in, nobody is signed in.
    result.model.zephraAccess = [] { return std::optional<ZephraAccess>(); };
    // An own key or a local server is enough: the service account is one
    // provider among others, asked for only when it is the chosen one.
    result.model.requiresAccount = false;
    result.model.home = CodeEngineHostFactory::userHome();
    result.model.support = locations.supportDirectory;
    result.computerName = &ZephraOneApp::hostName;
    // proceed is handed to the overlay with the confirmation texts; the overlay decides whether it
    // runs.
    result.confirm = [](std::function<void()> proceed) {
        ZROverlays::shared().confirm(std::string(interruptTitle), std::string(interruptMessage),
            std::string(interruptAction), true, std::move(proceed));
    };
    result.makeBackground = &BackgroundServices::forDesktop;
    result.syncAPI = [](const ZephraAccess& access) { return AppSync::syncAPI(access, HTTPClient::shared()); };
    // Sync secrets live under their own keychain service, apart from the provider keys above.
    result.syncSecrets = std::make_shared<KeychainSecretStore>(locations.syncKeychainService);
    result.makeChatStore = [](const SyncSetup::Owner&, const ZephraAccess& access, const SyncSetup::AccountFiles& files,
                               const SyncSetup::AccountSync& sync, const std::string& defaultModel,
                               std::function<void(const std::string&)> log) {
        return AccountChatStore::make(access, files, sync, defaultModel, std::move(log), HTTPClient::shared());
    };
    // Captures the defaults and the support directory by value; the bundle information is read
    // only when the hub is made.
    result.makeVigil = [defaults, support = locations.supportDirectory](AccountViewModel* account) {
        return makeVigil(AppBundle::info(), defaults, support, account);
    };
    return result;
}

// The token closure holds the current-session holder, not one session, so each call sees whoever
// is signed in at that moment. With no account model it always yields no token.
std::unique_ptr<VigilHub> ZephraOneApp::makeVigil(const JSONObject& info, std::shared_ptr<PreferencesStore> defaults,
    const Path& supportDirectory, AccountViewModel* account)
{
    std::shared_ptr<CurrentAccountSession> current = account ? account->current() : nullptr;
    // Any thread; every failure is no token.
    VigilAccessToken token = [current](std::stop_token stop) -> std::optional<std::string> {
        auto session = current ? current->session() : nullptr;
        if (!session)
            return std::nullopt;
        try {
            return session->accessToken(false, std::move(stop));
        } catch (...) {
            return std::nullopt;
        }
    };
    auto hub = ReporterSetup::make(info, std::move(defaults), supportDirectory, std::move(token),
        QCoreApplication::instance());
    // make may return no hub; the session-ended hook is installed only when there is both a hub
    // and an account model.
    if (hub && current)
        current->setOnSessionEnded(ReporterSetup::sessionEndedHook(*hub));
    return hub;
}

// One status line per sign-in step for the reporter's log. A step value outside these four gives
// an empty line.
std::string ZephraOneApp::signInLine(const AccountViewModel& account)
{
    switch (account.step().kind) {
    case AccountViewModel::Step::Kind::needsSite:
        return "conta: sem site";
    case AccountViewModel::Step::Kind::needsEmail:
        return "conta: desconectada";
    case AccountViewModel::Step::Kind::needsCode:
        return "conta: esperando o código";
    case AccountViewModel::Step::Kind::signedIn:
        return "conta: conectada";
    }
    return {};
}

ZephraOneApp::ZephraOneApp(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_defaults(dependencies.model.defaults)
    , m_deviceName(deviceName(dependencies.computerName ? dependencies.computerName() : std::nullopt))
{
    // Read once: from here on every change goes through this object.
    auto stored = m_defaults->string(windowModeKey);
    // A missing or unknown stored text, such as "Chat" with a capital, falls back to code mode.
    m_windowMode = stored ? windowModeFromText(*stored).value_or(WindowMode::code) : WindowMode::code;
    m_sidebarCollapsed = m_defaults->boolean(sidebarCollapsedKey).value_or(false);
    m_account = std::move(dependencies.account);
    // The model dependencies move here, after m_defaults was copied from them and the account was
    // taken out.
    m_model = std::make_unique<AppModel>(std::move(dependencies.model));
    m_model->confirmInterrupt = std::move(dependencies.confirm);
    m_chat = std::make_unique<ChatHolder>();
    // The services object gets raw pointers to the model, account and chat holder. The destructor
    // resets it before all three.
    m_services = std::make_unique<MacServices>(MacServices::Dependencies {
        m_model.get(), m_account.get(), m_chat.get(), m_defaults, std::move(dependencies.makeBackground) });
    // Captures this directly; the destructor resets the services object before anything else this
    // object owns goes.
    m_services->showMode = [this](WindowMode mode) { setWindowMode(mode); };

    // Callbacks hold the hub and the model weakly: either may go first.
    QPointer<MacServices> services(m_services.get());
    m_chat->onOpen = [services](const std::shared_ptr<ChatConversation>& conversation) {
        if (services)
            services->watch(conversation);
    };

    // The one sync controller of the process: what it offers the phone comes
    // from the app model and the account model, both held weakly.
    m_sync = std::make_unique<SyncController>(m_deviceName, 0.3);
    QPointer<AppModel> model(m_model.get());
    QPointer<AccountViewModel> account(m_account.get());
    m_sync->projects = [model] {
        return model ? AppSync::projects(model->recentProjects()) : std::vector<SyncProject> {};
    };
    m_sync->models = [account] {
        return account ? AppSync::models(account->models()) : std::vector<SyncModelChoice> {};
    };
    m_sync->onNewSession = [model](const std::string& path, const std::string& prompt) {
        AppSync::newSession(model, path, prompt);
    };
    // Every started session is mirrored to the phone and watched for activity.
    QPointer<SyncController> sync(m_sync.get());
    // Each side is checked on its own, so a session still reaches the services when the sync
    // controller is gone, and the reverse.
    m_model->onSessionStarted = [sync, model, services](SessionViewModel* session, const std::string& id,
                                    const Path& project) {
        if (sync)
            AppSync::attach(*sync, model, session, id, project);
        if (services)
            services->watchSession(session, id, project);
    };

    // makeVigil is optional. Without it, or when it makes no hub, the stall and error reporting
    // below stay unwired.
    if (dependencies.makeVigil)
        m_vigil = dependencies.makeVigil(m_account.get());
    if (m_vigil) {
        // A raw pointer is enough: the destructor resets the sync controller before the hub, so
        // onStall cannot outlive it.
        VigilHub* vigil = m_vigil.get();
        m_sync->onStall = [vigil](const SyncStall& stall) {
            vigil->blocking("sync.stalled", "SyncStalled", stall.message(Date::now()));
        };
        // Logs only when the controller holds a message, so clearing the error logs nothing.
        connect(m_sync.get(), &SyncController::errorMessageChanged, this, [this] {
            if (auto message = m_sync->errorMessage())
                m_vigil->log("sincronização: " + *message);
        });
    }

    SyncSetup::Parts parts;
    if (dependencies.makeChatStore) {
        VigilHub* vigil = m_vigil.get();
        parts.makeChatStore = [make = std::move(dependencies.makeChatStore), vigil](const SyncSetup::Owner& owner,
                                  const ZephraAccess& access, const SyncSetup::AccountFiles& files,
                                  const SyncSetup::AccountSync& sync, const std::string& defaultModel) {
            // The hub lives as long as the process; the local store may
            // report from its workers, and the hub's log takes any thread.
            std::function<void(const std::string&)> log;
            if (vigil)
                log = [vigil](const std::string& line) { vigil->log(line); };
            // The log stays empty when there is no hub.
            auto store = make(owner, access, files, sync, defaultModel, std::move(log));
            // A failed load is reported as blocking only when both a store and a hub exist.
            if (store && vigil) {
                store->onLoadFailed = [vigil](const std::string& message) {
                    vigil->blocking("chat.open", "ChatOpenFailed", message);
                };
            }
            return store;
        };
    }
    // All of parts is filled in before SyncSetup takes it over; setChatStore reaches the chat
    // holder only while it exists.
    AppSync::installParts(parts, m_sync.get(), std::move(dependencies.syncAPI), std::move(dependencies.syncSecrets));
    QPointer<ChatHolder> chat(m_chat.get());
    parts.setChatStore = [chat](std::shared_ptr<ChatStore> store) {
        if (chat)
            chat->setStore(std::move(store));
    };
    m_syncSetup = std::make_unique<SyncSetup>(m_model->support(), std::move(parts));
    // stepChanged is connected only when an account model exists. This is what lets signInChanged
    // dereference m_account.
    if (m_account)
        connect(m_account.get(), &AccountViewModel::stepChanged, this, &ZephraOneApp::signInChanged);

    connect(m_model.get(), &AppModel::startupApprovalChanged, this, &ZephraOneApp::startupApprovalChanged);
    connect(m_model.get(), &AppModel::detachingApprovalChanged, this, &ZephraOneApp::detachingApprovalChanged);
}

ZephraOneApp::~ZephraOneApp()
{
    // Whatever calls into the model goes first; the account and the
    // reporter last.
    m_syncSetup.reset();
    m_sync.reset();
    m_services.reset();
    m_chat.reset();
    m_model.reset();
    m_vigil.reset();
    m_account.reset();
}

// MARK: - Launch

std::optional<fs::path> ZephraOneApp::folderToOpen(const std::vector<std::string>& arguments, const Path& workingDirectory)
{
    // Starts at 1 to skip the program name. Only the first "--open" counts: with nothing after it
    // the result is none, and later arguments are not searched. In /home/u, "--open proj" gives
    // /home/u/proj.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        if (arguments[index] != "--open")
            continue;
        if (index + 1 >= arguments.size())
            return std::nullopt;
        // A shell hands relative paths on; the app keeps absolute ones.
        fs::path folder = arguments[index + 1];
        return folder.is_absolute() ? folder : workingDirectory / folder;
    }
    return std::nullopt;
}

std::string ZephraOneApp::deviceName(const std::optional<std::string>& computerName)
{
    // An absent or empty host name falls back to "Linux".
    return computerName && !computerName->empty() ? *computerName : "Linux";
}

std::optional<std::string> ZephraOneApp::hostName()
{
    // The buffer is zero-filled and gethostname gets one byte less than its size, so the last byte
    // stays zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return std::nullopt;
    return std::string(name);
}

void ZephraOneApp::launch(std::optional<Path> folder, Done done)
{
    // When the services object refuses the launch, done still runs, at once.
    if (!m_services->beginLaunch()) {
        if (done)
            done();
        return;
    }
    QPointer<ZephraOneApp> self(this);
    // open and restored may run after this object is gone, so each checks the QPointer first. If
    // it is gone, done is dropped without being called.
    auto open = [self, folder, done = std::move(done)]() mutable {
        if (!self)
            return;
        if (folder)
            self->m_model->openProject(*folder, std::move(done));
        else
            self->m_model->launch(std::move(done));
    };
    // The project opens only once chat is set up for the restored account.
    auto restored = [self, open = std::move(open)]() mutable {
        if (!self)
            return;
        // The reporter's launch line names the sign-in step; it is empty without an account model.
        if (self->m_vigil)
            ReporterSetup::launch(*self->m_vigil, self->m_account ? signInLine(*self->m_account) : std::string());
        self->configureSync(std::move(open));
    };
    // Without an account model there is nothing to restore, so the chain runs at once.
    if (m_account)
        m_account->restore(std::move(restored));
    else
        restored();
}

void ZephraOneApp::configureSync(Done done)
{
    // Signed out or without an account, sync is configured with every account value absent.
    if (!m_account || !m_account->isSignedIn()) {
        m_syncSetup->configure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(done));
        return;
    }
    // The chat model comes from the "chatModel" preference, which may be absent.
    m_syncSetup->configure(m_account->userID(), m_account->access(), m_account->models(),
        m_defaults->string("chatModel"), std::move(done));
}

// Reached only through the stepChanged connection. It reconfigures sync for the new step with no
// completion.
void ZephraOneApp::signInChanged()
{
    if (m_vigil)
        m_vigil->log(signInLine(*m_account));
    configureSync();
}

void ZephraOneApp::openRequested(std::optional<Path> folder, Done done)
{
    // Activation is requested even when no folder is given; without a folder only done runs.
    emit activationRequested();
    if (folder)
        m_model->openProject(*folder, std::move(done));
    else if (done)
        done();
}

// MARK: - Window mode and sidebar

WindowMode ZephraOneApp::windowMode() const { return m_windowMode; }

void ZephraOneApp::setWindowMode(WindowMode mode)
{
    // An unchanged mode neither writes the preferences nor notifies; the same holds for the
    // sidebar below.
    if (mode == m_windowMode)
        return;
    m_windowMode = mode;
    m_defaults->set(windowModeKey, JSONValue(std::string(toText(mode))));
    emit windowModeChanged();
}

bool ZephraOneApp::sidebarCollapsed() const { return m_sidebarCollapsed; }

void ZephraOneApp::setSidebarCollapsed(bool collapsed)
{
    if (collapsed == m_sidebarCollapsed)
        return;
    m_sidebarCollapsed = collapsed;
    m_defaults->set(sidebarCollapsedKey, JSONValue(collapsed));
    emit sidebarCollapsedChanged();
}

QString ZephraOneApp::windowModeText() const
{
    auto mode = toText(windowMode());
    return QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size()));
}

void ZephraOneApp::setWindowModeText(const QString& text)
{
    // Texts that name no mode are ignored, and the current mode stays.
    if (auto mode = windowModeFromText(text.toStdString()))
        setWindowMode(*mode);
}

// MARK: - For the views

bool ZephraOneApp::openDropped(const QList<QUrl>& urls)
{
    // Only the first dropped URL counts, and only when it is a local, existing directory. A
    // filesystem error counts as not a directory.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return false;
    fs::path folder = urls.first().toLocalFile().toStdString();
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    m_model->openProject(folder);
    return true;
}

void ZephraOneApp::answerTrust(bool trust, bool remember) { m_model->answerTrust(trust, remember); }

void ZephraOneApp::answerClaudeSkills(bool use) { m_model->answerClaudeSkills(use); }

void ZephraOneApp::resolveStartupApproval(bool allow) { m_model->resolveStartupApproval(allow); }

void ZephraOneApp::resolveDetachingApproval(bool allow) { m_model->resolveDetachingApproval(allow); }

void ZephraOneApp::newSession() { m_model->newSession(); }

void ZephraOneApp::openSettings(const QString& pane)
{
    // A pane text that names no pane is ignored.
    if (auto value = settingsPaneFromText(pane.toStdString()))
        m_model->openSettings(*value);
}

void ZephraOneApp::closeSettings() { m_model->closeSettings(); }

QObject* ZephraOneApp::detachedSession(const QString& id) const
{
    // nullptr for an unknown id; otherwise the pointer that the model's detached entry holds.
    auto found = m_model->detached().find(id.toStdString());
    return found == m_model->detached().end() ? nullptr : found->second.session.get();
}

QString ZephraOneApp::detachedProject(const QString& id) const
{
    auto found = m_model->detached().find(id.toStdString());
    return found == m_model->detached().end() ? QString() : text(found->second.project.string());
}

void ZephraOneApp::closeDetached(const QString& id) { m_model->closeDetached(id.toStdString()); }

QString ZephraOneApp::folderName(const QString& path) const
{
    // The last path component: "/home/u/proj" gives "proj", but "/home/u/proj/" gives an empty
    // name.
    return text(fs::path(path.toStdString()).filename().string());
}

void ZephraOneApp::stopSession(QObject* session)
{
    // Objects that are not session view models are ignored, here and in cyclePermissionMode.
    if (auto* model = qobject_cast<SessionViewModel*>(session))
        model->stop();
}

void ZephraOneApp::cyclePermissionMode(QObject* session)
{
    if (auto* model = qobject_cast<SessionViewModel*>(session))
        model->cyclePermissionMode();
}

QVariant ZephraOneApp::draft(const QString& sessionID) const
{
    // An empty id never looks a draft up. With no draft the result is an invalid QVariant, which
    // is not an empty map.
    auto kept = sessionID.isEmpty() ? std::nullopt : m_model->drafts().draft(sessionID.toStdString());
    if (!kept)
        return {};
    QStringList attachments;
    for (const auto& path : kept->attachments)
        attachments.append(text(path));
    // The views read the keys "text" and "attachments"; attachments is a list of path strings.
    return QVariantMap { { "text", text(kept->text) }, { "attachments", attachments } };
}

void ZephraOneApp::keep(const QString& sessionID, const QString& draftText, const QStringList& attachments)
{
    // An empty id keeps nothing, which mirrors draft().
    if (sessionID.isEmpty())
        return;
    ComposerDrafts::Draft draft { draftText.toStdString(), {} };
    for (const auto& path : attachments)
        draft.attachments.push_back(path.toStdString());
    m_model->drafts().keep(std::move(draft), sessionID.toStdString());
}

void ZephraOneApp::reportArea(const QString& area)
{
    // Ignored when there is no hub or the area is empty.
    if (m_vigil && !area.isEmpty())
        m_vigil->setArea(area.toStdString());
}

QObject* ZephraOneApp::modelObject() const { return m_model.get(); }

QObject* ZephraOneApp::servicesObject() const { return m_services.get(); }

QObject* ZephraOneApp::chatObject() const { return m_chat.get(); }

QObject* ZephraOneApp::syncObject() const { return m_sync.get(); }

QObject* ZephraOneApp::vigilObject() const { return m_vigil.get(); }

QVariant ZephraOneApp::startupApprovalValue() const { return SessionViewValues::approval(m_model->startupApproval()); }

QVariant ZephraOneApp::detachingApprovalValue() const
{
    const auto& waiting = m_model->detachingApproval();
    // Only the request of a waiting detach approval is passed on, or none.
    return SessionViewValues::approval(waiting ? std::optional(waiting->request) : std::nullopt);
}

QString ZephraOneApp::deviceNameText() const { return text(m_deviceName); }

QString ZephraOneApp::plansURLText() const
{
    auto url = AccountViewModel::plansURL(AccountViewModel::defaultSite);
    // Empty text when the default site has no plans address.
    return url ? text(url->text()) : QString();
}

QString ZephraOneApp::versionText() const { return text(std::string(AppBundle::version)); }

} // namespace zephra
