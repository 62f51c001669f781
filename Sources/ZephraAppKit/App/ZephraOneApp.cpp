#include "ZephraAppKit/App/ZephraOneApp.h"

#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/MacServices.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Session/SessionViewValues.h"
#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraCodeKit/Settings/KeychainSecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <unistd.h>

#include <climits>

namespace zephra {

namespace fs = std::filesystem;

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

} // namespace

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
    result.confirm = [](std::function<void()> proceed) {
        ZROverlays::shared().confirm(std::string(interruptTitle), std::string(interruptMessage),
            std::string(interruptAction), true, std::move(proceed));
    };
    return result;
}

ZephraOneApp::ZephraOneApp(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_defaults(dependencies.model.defaults)
    , m_deviceName(deviceName(dependencies.computerName ? dependencies.computerName() : std::nullopt))
{
    // Read once: from here on every change goes through this object.
    auto stored = m_defaults->string(windowModeKey);
    m_windowMode = stored ? windowModeFromText(*stored).value_or(WindowMode::code) : WindowMode::code;
    m_sidebarCollapsed = m_defaults->boolean(sidebarCollapsedKey).value_or(false);
    m_model = std::make_unique<AppModel>(std::move(dependencies.model));
    m_model->confirmInterrupt = std::move(dependencies.confirm);
    m_services = std::make_unique<MacServices>();
    connect(m_model.get(), &AppModel::startupApprovalChanged, this, &ZephraOneApp::startupApprovalChanged);
    connect(m_model.get(), &AppModel::detachingApprovalChanged, this, &ZephraOneApp::detachingApprovalChanged);
}

ZephraOneApp::~ZephraOneApp()
{
    // The hub may still hold callbacks into the model: it goes first.
    m_services.reset();
    m_model.reset();
}

// MARK: - Launch

std::optional<fs::path> ZephraOneApp::folderToOpen(const std::vector<std::string>& arguments, const Path& workingDirectory)
{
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
    return computerName && !computerName->empty() ? *computerName : "Linux";
}

std::optional<std::string> ZephraOneApp::hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return std::nullopt;
    return std::string(name);
}

void ZephraOneApp::launch(std::optional<Path> folder, Done done)
{
    if (!m_services->beginLaunch()) {
        if (done)
            done();
        return;
    }
    if (folder)
        m_model->openProject(*folder, std::move(done));
    else
        m_model->launch(std::move(done));
}

void ZephraOneApp::openRequested(std::optional<Path> folder, Done done)
{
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
    if (auto mode = windowModeFromText(text.toStdString()))
        setWindowMode(*mode);
}

// MARK: - For the views

bool ZephraOneApp::openDropped(const QList<QUrl>& urls)
{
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
    if (auto value = settingsPaneFromText(pane.toStdString()))
        m_model->openSettings(*value);
}

QObject* ZephraOneApp::detachedSession(const QString& id) const
{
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
    return text(fs::path(path.toStdString()).filename().string());
}

void ZephraOneApp::stopSession(QObject* session)
{
    if (auto* model = qobject_cast<SessionViewModel*>(session))
        model->stop();
}

void ZephraOneApp::cyclePermissionMode(QObject* session)
{
    if (auto* model = qobject_cast<SessionViewModel*>(session))
        model->cyclePermissionMode();
}

QObject* ZephraOneApp::modelObject() const { return m_model.get(); }

QObject* ZephraOneApp::servicesObject() const { return m_services.get(); }

QVariant ZephraOneApp::startupApprovalValue() const { return SessionViewValues::approval(m_model->startupApproval()); }

QVariant ZephraOneApp::detachingApprovalValue() const
{
    const auto& waiting = m_model->detachingApproval();
    return SessionViewValues::approval(waiting ? std::optional(waiting->request) : std::nullopt);
}

QString ZephraOneApp::deviceNameText() const { return text(m_deviceName); }

} // namespace zephra
