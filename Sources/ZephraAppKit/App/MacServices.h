#pragma once

#include "ZephraAppKit/App/WindowMode.h"
#include "ZephraAppKit/Background/BackgroundServices.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zephra {

class AccountViewModel;
class AppModel;
class ChatConversation;
class ChatHolder;
class PreferencesStore;
class SessionViewModel;

// The application-wide services hub: owns the background services
// (activity tracker and its loop, notifications, hot key, quick-entry
// draft), knows which conversation the user is looking at (each window
// reports what it shows while it is the key window), runs the launch once
// per process, and routes a request to show a conversation (a notification,
// a tray row, quick entry) to the right window and mode. Lives on the GUI
// thread.
class MacServices : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString focused READ focusedText NOTIFY focusedChanged)
    Q_PROPERTY(QObject* background READ backgroundObject CONSTANT)

public:
    // Opens a window: "main", or "detached-session" with a session id.
    using OpenWindow = std::function<void(const std::string& scene, const std::optional<std::string>& value)>;
    // Makes the background services around the hub's hooks.
    using MakeBackground
        = std::function<std::unique_ptr<BackgroundServices>(std::shared_ptr<PreferencesStore>, BackgroundServices::Hooks)>;

    struct Dependencies {
        AppModel* model = nullptr;
        AccountViewModel* account = nullptr;
        ChatHolder* chat = nullptr;
        std::shared_ptr<PreferencesStore> defaults; // absent: in memory
        // Absent: services that post no notification and grab no key
        // (`BackgroundServices::forDesktop` is the real one).
        MakeBackground makeBackground;
    };

    explicit MacServices(QObject* parent = nullptr);
    explicit MacServices(Dependencies dependencies, QObject* parent = nullptr);
    ~MacServices() override;

    BackgroundServices& background() { return *m_background; }
    const std::optional<std::string>& focused() const { return m_focused; }
    const std::map<std::string, std::string>& windowFocus() const { return m_windowFocus; }
    bool launched() const { return m_launched; }

    // True on the first call of the process only: registers the hot key and
    // starts the activity loop.
    bool beginLaunch();
    // A window tells which conversation it shows, or none ("" from QML).
    void report(const std::string& window, const std::optional<std::string>& focused);
    Q_INVOKABLE void report(const QString& window, const QString& focused);

    // Shows a conversation: a code session in its own window when it has
    // one, else in the main window's code mode; a chat or studio item in the
    // main window's mode of that kind.
    void open(const ConversationRef& conversation);
    // Puts a started code session under watch while its view model lives.
    void watchSession(SessionViewModel* session, const std::string& id, const std::filesystem::path& project);
    // Puts a chat opened by chat mode under watch.
    void watch(const std::shared_ptr<ChatConversation>& conversation);

    // Set by the first window shown; requests before that only activate.
    OpenWindow openWindow;
    // Switches the main window's mode (the application object's setter).
    std::function<void(WindowMode)> showMode;
    // Called with the id of every conversation that becomes focused.
    std::function<void(const std::string&)> onSeen;
    // Called once by `beginLaunch`.
    std::function<void()> onLaunch;

signals:
    void focusedChanged();

private:
    QString focusedText() const;
    QObject* backgroundObject() const;
    void show(const ConversationRef& conversation);
    void showChat(std::shared_ptr<ChatConversation> conversation);
    void openMain();
    bool signedIn() const;

    QPointer<AppModel> m_model;
    QPointer<AccountViewModel> m_account;
    QPointer<ChatHolder> m_chat;
    std::optional<std::string> m_focused;
    // Ordered by window name, so the choice among several reports is stable.
    std::map<std::string, std::string> m_windowFocus;
    bool m_launched = false;
    std::unique_ptr<BackgroundServices> m_background;
};

} // namespace zephra
