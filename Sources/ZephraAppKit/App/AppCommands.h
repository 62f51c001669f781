#pragma once

#include "ZephraAppKit/App/SessionCommands.h"
#include "ZephraAppKit/App/SidebarCommands.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

namespace zephra {

class AppModel;
class AppUpdater;
class PreferencesStore;

// The application's menu commands, whichever window is in front: open a
// project folder, start a session, open the scratch workspace, check for
// updates, the settings, and the "Sessão" menu and sidebar item it holds.
// Actions that wait on the app model run without the command waiting. GUI
// thread.
class AppCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canNewSession READ canNewSession NOTIFY canNewSessionChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates CONSTANT)
    Q_PROPERTY(QString windowMode READ windowMode WRITE setWindowMode NOTIFY windowModeChanged)
    Q_PROPERTY(QObject* session READ sessionCommands CONSTANT)
    Q_PROPERTY(QObject* sidebar READ sidebarCommands CONSTANT)

public:
    static constexpr const char* openFolderTitle = "Abrir pasta…";
    static constexpr const char* newSessionTitle = "Nova sessão";
    static constexpr const char* openWorkspaceTitle = "Abrir espaço do app";
    static constexpr const char* checkForUpdatesTitle = "Verificar atualizações…";
    static constexpr const char* settingsTitle = "Ajustes…";
    static constexpr const char* folderPanelPrompt = "Abrir";
    static constexpr const char* folderPanelMessage = "Escolha a pasta de um projeto para a Tessaly";
    static constexpr const char* windowModeKey = "windowMode";

    // The updater may be null (no update feed in this build). The stored
    // window mode is read once; the app keeps `windowMode` up to date.
    AppCommands(AppModel* model, std::shared_ptr<PreferencesStore> preferences, AppUpdater* updater,
        QObject* parent = nullptr);

    bool canNewSession() const;
    bool canCheckForUpdates() const;
    QString windowMode() const { return m_windowMode; }
    void setWindowMode(const QString& mode);
    SessionCommands& session() { return m_session; }
    SidebarCommands& sidebar() { return m_sidebar; }

    // Asks the view for the folder panel (`folderPanelRequested`); the view
    // answers with `openChosenFolder(url)` when a folder was chosen.
    Q_INVOKABLE void openFolder();
    Q_INVOKABLE void openChosenFolder(const QUrl& folder);
    // Does nothing while disabled.
    Q_INVOKABLE void newSession();
    Q_INVOKABLE void openWorkspace();
    Q_INVOKABLE void checkForUpdates();
    // Always the provider pane.
    Q_INVOKABLE void openSettings();

signals:
    void canNewSessionChanged();
    void windowModeChanged();
    void folderPanelRequested();

private:
    QObject* sessionCommands() { return &m_session; }
    QObject* sidebarCommands() { return &m_sidebar; }
    void updateCanNewSession();

    QPointer<AppModel> m_model;
    QPointer<AppUpdater> m_updater;
    QString m_windowMode = "code";
    bool m_canNewSession = false;
    SessionCommands m_session;
    SidebarCommands m_sidebar;
};

} // namespace zephra
