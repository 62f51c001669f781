/*
 * Carries out the application's menu commands against the app model and the updater. It holds both
 * through QPointer, so each command becomes a no-op once its target is gone. The window mode is
 * always one of the three known modes. Whether a new session can start is cached and worked out
 * again when the project or the window mode changes.
 */
#include "ZephraAppKit/App/AppCommands.h"

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/AppUpdater.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

namespace zephra {

namespace {

// Missing or unrecognised modes mean the code mode.
QString knownMode(const std::optional<std::string>& stored)
{
    // The match is exact: "studio" is kept, while "Chat" or an empty value becomes "code".
    if (stored && (*stored == "chat" || *stored == "code" || *stored == "studio"))
        return QString::fromStdString(*stored);
    return QStringLiteral("code");
}

} // namespace

AppCommands::AppCommands(AppModel* model, std::shared_ptr<PreferencesStore> preferences, AppUpdater* updater,
    QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_updater(updater)
    , m_windowMode(knownMode(preferences ? preferences->string(windowModeKey) : std::nullopt))
    , m_session(model)
    , m_sidebar(model, std::move(preferences))
{
    if (model)
        connect(model, &AppModel::projectChanged, this, &AppCommands::updateCanNewSession);
    // The first value is set directly, without emitting `canNewSessionChanged`.
    m_canNewSession = m_model && m_model->project() && m_windowMode == "code";
}

bool AppCommands::canNewSession() const
{
    return m_canNewSession;
}

bool AppCommands::canCheckForUpdates() const
{
    // Both the updater and its controller must exist.
    return m_updater && m_updater->controller();
}

void AppCommands::setWindowMode(const QString& mode)
{
    QString known = knownMode(mode.toStdString());
    // Setting the mode it already has, after normalising, emits nothing and leaves the flag alone.
    if (!assignChanged(m_windowMode, known))
        return;
    emit windowModeChanged();
    updateCanNewSession();
}

void AppCommands::updateCanNewSession()
{
    bool can = m_model && m_model->project() && m_windowMode == "code";
    // The signal fires only when the flag's value actually changes.
    if (assignChanged(m_canNewSession, can))
        emit canNewSessionChanged();
}

void AppCommands::openFolder()
{
    emit folderPanelRequested();
}

void AppCommands::openChosenFolder(const QUrl& folder)
{
    // Remote URLs and empty local paths are ignored.
    if (!m_model || !folder.isLocalFile() || folder.toLocalFile().isEmpty())
        return;
    m_model->openProject(std::filesystem::path(folder.toLocalFile().toStdString()));
}

void AppCommands::newSession()
{
    if (canNewSession())
        m_model->newSession();
}

void AppCommands::openWorkspace()
{
    if (m_model)
        m_model->openWorkspace();
}

void AppCommands::checkForUpdates()
{
    // With no updater or no controller this does nothing.
    if (auto* controller = m_updater ? m_updater->controller() : nullptr)
        controller->checkForUpdates();
}

void AppCommands::openSettings()
{
    if (m_model)
        m_model->openSettings(SettingsPane::provider);
}

} // namespace zephra
