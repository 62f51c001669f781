#pragma once

#include "ZephraAppKit/Background/NotificationCenterClient.h"
#include "ZephraAppKit/Background/QuickEntry.h"
#include "ZephraAppKit/Background/QuickEntryPanelView.h"
#include "ZephraAppKit/Background/QuickEntryShortcut.h"
#include "ZephraAppKit/Background/SessionActivity.h"
#include "ZephraAppKit/Background/SystemNotifications.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zephra {

class ChatConversation;
class ChatStore;
class PreferencesStore;
class SessionViewModel;

// The app's hub of background work, one for the life of the process: the
// activity tracker and its loop, desktop notifications, the global hot key
// and the quick-entry draft. The app shell makes it, supplies the hooks that
// show things, and calls beginLaunch() once. GUI thread only.
class BackgroundServices final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* activity READ activityObject CONSTANT)
    Q_PROPERTY(QObject* notifications READ notificationsObject CONSTANT)
    Q_PROPERTY(QObject* quickEntry READ quickEntryObject CONSTANT)
    Q_PROPERTY(QObject* shortcut READ shortcutObject CONSTANT)
public:
    static constexpr int checkIntervalMs = 400;
    static constexpr const char* windowModeKey = "windowMode";

    // What the shell does for the services; every hook may be left empty.
    struct Hooks {
        std::function<bool()> appActive;                              // the app is the active one
        std::function<void(const ConversationRef&)> show;             // bring a conversation on screen
        std::function<bool()> signedIn;                               // an account is signed in
        std::function<std::shared_ptr<ChatStore>()> chatStore;        // the signed-in account's chats
        std::function<void(std::shared_ptr<ChatConversation>)> showChat; // a new quick-entry chat
        std::function<void()> showMainWindow;                         // bring the main window forward
        // The conversation is on screen in a window of its own: `show` brings
        // that window forward and the main window's mode stays as it is.
        std::function<bool(const ConversationRef&)> hasOwnWindow;
    };

    BackgroundServices(std::shared_ptr<PreferencesStore> defaults, std::unique_ptr<NotificationCenterClient> center,
        std::unique_ptr<HotKeyRegistrar> registrar, Hooks hooks, QObject* parent = nullptr);
    ~BackgroundServices() override;

    // The session bus's notification server and the X11 hot key, each with
    // its stand-in where the desktop offers none.
    static std::unique_ptr<BackgroundServices> forDesktop(std::shared_ptr<PreferencesStore> defaults, Hooks hooks);

    SessionActivity& activity() { return m_activity; }
    SystemNotifications& notifications() { return *m_notifications; }
    QuickEntry& quickEntry() { return m_quickEntry; }
    QuickEntryShortcut& shortcut() { return *m_shortcut; }
    const std::optional<std::string>& focused() const { return m_focused; }

    // The first call registers the hot key and starts the activity loop
    // (a check at once, then every 0.4 s) and answers true; later calls do nothing.
    bool beginLaunch();
    // Stops the loop and releases the hot key (at quit).
    void stop();
    // One activity check, with the conversation on screen.
    void tick();

    // A window shows this conversation (or none): the first window's becomes the focused one.
    void report(const std::string& window, const std::optional<std::string>& conversation);
    // Opens a conversation from a notification or a panel row.
    void open(const ConversationRef& conversation);
    Q_INVOKABLE void openSession(const QString& id, const QString& project);
    void watchSession(SessionViewModel* session, std::string id, std::filesystem::path project, SessionActivity::TitleSource title);
    void watchChat(const std::shared_ptr<ChatConversation>& chat);

    // The quick-entry panel, set by the app once it has one.
    void setPanel(QuickEntryPanelView* panel) { m_panel = panel; }
    Q_INVOKABLE void toggleQuickEntry();
    Q_INVOKABLE void showQuickEntry();
    Q_INVOKABLE void hideQuickEntry();
    Q_INVOKABLE void sendQuickEntry();

    QObject* activityObject() { return &m_activity; }
    QObject* notificationsObject() { return m_notifications.get(); }
    QObject* quickEntryObject() { return &m_quickEntry; }
    QObject* shortcutObject() { return m_shortcut.get(); }

private:
    void handle(const ActivityEvent& event);

    std::shared_ptr<PreferencesStore> m_defaults;
    std::unique_ptr<NotificationCenterClient> m_center;
    std::unique_ptr<HotKeyRegistrar> m_registrar;
    Hooks m_hooks;
    SessionActivity m_activity;
    std::unique_ptr<SystemNotifications> m_notifications;
    QuickEntry m_quickEntry;
    std::unique_ptr<QuickEntryShortcut> m_shortcut;
    QuickEntryPanelView* m_panel = nullptr;
    QTimer m_loop;
    bool m_launched = false;
    std::optional<std::string> m_focused;
    std::map<std::string, std::string> m_windowFocus;
};

} // namespace zephra
