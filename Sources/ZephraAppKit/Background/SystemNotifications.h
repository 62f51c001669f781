#pragma once

#include "ZephraAppKit/Background/ActivityEntry.h"
#include "ZephraAppKit/Background/NotificationCenterClient.h"

#include <QObject>

#include <memory>
#include <string>

namespace zephra {

class PreferencesStore;

// Turns the activity tracker's events and ready studio videos into desktop
// notifications, owns the user's switch ("systemNotifications") and the
// permission as last seen, and clears a conversation's notices once it is
// opened. GUI thread only.
class SystemNotifications final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isDenied READ isDenied NOTIFY permissionChanged)
public:
    static constexpr const char* enabledKey = "systemNotifications";

    SystemNotifications(NotificationCenterClient& center, std::shared_ptr<PreferencesStore> defaults, QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    // Every assignment is stored, also an unchanged one.
    void setEnabled(bool on);
    NotificationPermission permission() const { return m_permission; }
    bool isDenied() const { return m_permission == NotificationPermission::denied; }

    Q_INVOKABLE void refreshPermission();
    // `appActive` is read by the caller when the event happens.
    void handle(const ActivityEvent& event, bool appActive);
    static LocalNotice notice(const ActivityEvent& event);
    void videoReady(const std::string& id, const std::string& prompt, bool appActive, bool focused);
    // The conversation was opened: its delivered notices go.
    void opened(const std::string& thread);

signals:
    void isEnabledChanged();
    void permissionChanged();

private:
    void deliver(LocalNotice notice);
    void setPermission(NotificationPermission permission);

    NotificationCenterClient& m_center;
    std::shared_ptr<PreferencesStore> m_defaults;
    NotificationPermission m_permission = NotificationPermission::notDetermined;
    bool m_isEnabled = true;
};

} // namespace zephra
