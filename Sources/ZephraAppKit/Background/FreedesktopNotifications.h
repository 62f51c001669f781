#pragma once

#include "ZephraAppKit/Background/NotificationCenterClient.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QDBusMessage;

namespace zephra {

// The desktop's notification server (org.freedesktop.Notifications on the
// session bus). A click or a dismissal counts only for a notice this client
// posted, and only when it comes from the bus name that answered the post.
class FreedesktopNotifications final : public QObject, public NotificationCenterClient {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection connection, QObject* parent = nullptr);

    // The session bus's server when the bus can be reached, else a client that denies everything.
    static std::unique_ptr<NotificationCenterClient> make();

    // Called with the conversation of a notice the user opened.
    std::function<void(const ConversationRef&)> onOpen;

    void currentPermission(std::function<void(NotificationPermission)> done) override;
    void requestPermission(std::function<void(bool)> done) override;
    void post(const LocalNotice& notice) override;
    void removeDelivered(const std::string& thread) override;

    // The body as the server shows it: escaped when the server reads markup.
    static std::string bodyText(const std::string& body, bool serverReadsMarkup);

private slots:
    void actionInvoked(const QDBusMessage& message);
    void notificationClosed(const QDBusMessage& message);

private:
    struct Delivered {
        std::string thread;
        ConversationRef conversation;
        QString sender; // the unique bus name that answered the post
    };

    QDBusConnection m_connection;
    bool m_serverReadsMarkup = false;
    std::map<quint32, Delivered> m_delivered;
};

} // namespace zephra
