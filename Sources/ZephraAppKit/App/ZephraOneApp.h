#pragma once

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/MacServices.h"
#include "ZephraAppKit/App/SyncSetup.h"
#include "ZephraAppKit/App/WindowMode.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class AccountViewModel;
class ChatHolder;
class ChatStore;
class SecretStore;
class SyncAPI;
class SyncController;
class VigilHub;

// The application object: makes every long-lived model and service of the
// app once, in a fixed order, wires them together through callbacks, and
// runs the launch task once per process. Views reach it as the singleton
// `App` and read the models through it; they never make a second one.
// Lives on the GUI thread.
class ZephraOneApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ modelObject CONSTANT)
    Q_PROPERTY(QObject* services READ servicesObject CONSTANT)
    Q_PROPERTY(QObject* chat READ chatObject CONSTANT)
    Q_PROPERTY(QObject* sync READ syncObject CONSTANT)
    Q_PROPERTY(QObject* vigil READ vigilObject CONSTANT)
    Q_PROPERTY(QString windowMode READ windowModeText WRITE setWindowModeText NOTIFY windowModeChanged)
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed WRITE setSidebarCollapsed NOTIFY sidebarCollapsedChanged)
    Q_PROPERTY(QVariant startupApproval READ startupApprovalValue NOTIFY startupApprovalChanged)
    Q_PROPERTY(QVariant detachingApproval READ detachingApprovalValue NOTIFY detachingApprovalChanged)
    Q_PROPERTY(QString deviceName READ deviceNameText CONSTANT)
    // The service's plans page for the welcome screen; "" when the built-in
    // site gives none.
    Q_PROPERTY(QString plansURL READ plansURLText CONSTANT)
    Q_PROPERTY(QString version READ versionText CONSTANT)

public:
    using Done = std::function<void()>;
    using Path = std::filesystem::path;

    static constexpr std::string_view sidebarCollapsedKey = "zephra.sidebar.collapsed";
    static constexpr std::string_view interruptTitle = "Parar o que o agente está fazendo?";
    static constexpr std::string_view interruptMessage
        = "Esta sessão ainda está trabalhando. Abrir outra interrompe a resposta e descarta as mensagens na fila. "
          "Para manter as duas, abra a outra em nova janela.";
    static constexpr std::string_view interruptAction = "Parar e abrir";

    struct Dependencies {
        AppModel::Dependencies model;
        // The machine's name as the system reports it; none when it has none.
        std::function<std::optional<std::string>()> computerName;
        // Shows the interrupt confirmation; runs `proceed` only on "Parar e abrir".
        std::function<void(std::function<void()> proceed)> confirm;
        // The service account; absent: nobody is ever signed in.
        std::unique_ptr<AccountViewModel> account;
        // The background services around the hub's hooks; absent: none that
        // reach the desktop (no notifications, no hot key).
        MacServices::MakeBackground makeBackground;
        // The sync service client of a signed-in account, and the keyring
        // its sync keys are kept in. Either absent: sync never has an account.
        std::function<std::shared_ptr<SyncAPI>(const ZephraAccess&)> syncAPI;
        std::shared_ptr<SecretStore> syncSecrets;
        // The signed-in account's chat store; `log` takes the local store's
        // problem lines. Absent: chat never has a store.
        std::function<std::shared_ptr<ChatStore>(const SyncSetup::Owner&, const ZephraAccess&,
            const SyncSetup::AccountFiles&, const SyncSetup::AccountSync&, const std::string& defaultModel,
            std::function<void(const std::string&)> log)>
            makeChatStore;
        // The reporter hub for the account model; absent or none: no reporter.
        std::function<std::unique_ptr<VigilHub>(AccountViewModel*)> makeVigil;
    };

    // The real ones: the user's preferences file, the Secret Service, the
    // engine, the session store, the host name, the desktop's notifications
    // and hot key, the account's chat store over the service, and the
    // reporter when the build names an ingest address (no account: `main`
    // supplies it).
    static Dependencies standard(std::shared_ptr<PreferencesStore> defaults);

    // The reporter hub from the build's information, wired to the
    // application's state changes and to the account's refused renewals;
    // none without an ingest address.
    static std::unique_ptr<VigilHub> makeVigil(const JSONObject& info, std::shared_ptr<PreferencesStore> defaults,
        const Path& supportDirectory, AccountViewModel* account);
    // The reporter's line for the account's sign-in step.
    static std::string signInLine(const AccountViewModel& account);

    explicit ZephraOneApp(Dependencies dependencies, QObject* parent = nullptr);
    ~ZephraOneApp() override;

    AppModel& model() { return *m_model; }
    const std::shared_ptr<PreferencesStore>& defaults() const { return m_defaults; }
    MacServices& services() { return *m_services; }
    ChatHolder& chat() { return *m_chat; }
    SyncController& sync() { return *m_sync; }
    AccountViewModel* account() const { return m_account.get(); }
    VigilHub* vigil() const { return m_vigil.get(); }
    const std::string& deviceName() const { return m_deviceName; }
    WindowMode windowMode() const;
    void setWindowMode(WindowMode mode);
    bool sidebarCollapsed() const;
    void setSidebarCollapsed(bool collapsed);

    // The folder after the first "--open" of the arguments (program first),
    // made absolute against `workingDirectory`; none without one.
    static std::optional<Path> folderToOpen(const std::vector<std::string>& arguments, const Path& workingDirectory);
    // The computer's name, or "Linux" when the system reports none.
    static std::string deviceName(const std::optional<std::string>& computerName);
    // This machine's host name; none when empty or unreadable.
    static std::optional<std::string> hostName();

    // The rest of start-up, once per process: registers the hot key and
    // starts the activity loop, restores the signed-in account, starts the
    // reporter, sets sync and chat up for the account, then opens `folder`, else the
    // last project or the scratch workspace. Later calls do nothing.
    void launch(std::optional<Path> folder, Done done = {});
    // Sets sync and chat up for the account signed in now, or takes them
    // down; `done` runs once the account's sync state has loaded.
    void configureSync(Done done = {});
    // A later process handed over a folder (none: only come forward).
    void openRequested(std::optional<Path> folder, Done done = {});

    // MARK: For the views

    // A drop of file addresses: only the first counts, and only a folder.
    Q_INVOKABLE bool openDropped(const QList<QUrl>& urls);
    Q_INVOKABLE void answerTrust(bool trust, bool remember);
    Q_INVOKABLE void answerClaudeSkills(bool use);
    Q_INVOKABLE void resolveStartupApproval(bool allow);
    Q_INVOKABLE void resolveDetachingApproval(bool allow);
    Q_INVOKABLE void newSession();
    Q_INVOKABLE void openSettings(const QString& pane);
    Q_INVOKABLE void closeSettings();
    Q_INVOKABLE QObject* detachedSession(const QString& id) const;
    Q_INVOKABLE QString detachedProject(const QString& id) const;
    Q_INVOKABLE void closeDetached(const QString& id);
    Q_INVOKABLE QString folderName(const QString& path) const;
    // The session menu's requests for a shown session (a SessionViewModel).
    Q_INVOKABLE void stopSession(QObject* session);
    Q_INVOKABLE void cyclePermissionMode(QObject* session);
    // The unsent composer draft of a session, shared by every window:
    // {text, attachments}, or null when none is kept.
    Q_INVOKABLE QVariant draft(const QString& sessionID) const;
    // Keeps a session's draft; an empty one forgets the session's entry.
    Q_INVOKABLE void keep(const QString& sessionID, const QString& text, const QStringList& attachments);
    // The area of the app in front ("welcome", "chat", "code", "studio"),
    // for the reporter's hang reports; nothing without a reporter.
    Q_INVOKABLE void reportArea(const QString& area);

signals:
    void windowModeChanged();
    void sidebarCollapsedChanged();
    void startupApprovalChanged();
    void detachingApprovalChanged();
    // The running app was asked to come forward (a second launch).
    void activationRequested();

private:
    QObject* modelObject() const;
    QObject* servicesObject() const;
    QObject* chatObject() const;
    QObject* syncObject() const;
    QObject* vigilObject() const;
    void signInChanged();
    QString windowModeText() const;
    void setWindowModeText(const QString& text);
    QVariant startupApprovalValue() const;
    QVariant detachingApprovalValue() const;
    QString deviceNameText() const;
    QString plansURLText() const;
    QString versionText() const;

    std::shared_ptr<PreferencesStore> m_defaults;
    std::string m_deviceName;
    WindowMode m_windowMode = WindowMode::code;
    bool m_sidebarCollapsed = false;
    // Made in this order and taken down in the reverse one: the account and
    // the reporter outlive everything that calls into them.
    std::unique_ptr<AccountViewModel> m_account;
    std::unique_ptr<VigilHub> m_vigil;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<ChatHolder> m_chat;
    std::unique_ptr<MacServices> m_services;
    std::unique_ptr<SyncController> m_sync;
    std::unique_ptr<SyncSetup> m_syncSetup;
};

} // namespace zephra
