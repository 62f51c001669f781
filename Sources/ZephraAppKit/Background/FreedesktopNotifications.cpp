/*
 * Talks to the desktop notification server over D-Bus: each notice goes out with Notify, and the
 * id the server returns is kept with its thread, conversation and the unique bus name that
 * answered. Those entries are closed when their thread is cleared and forgotten when the server
 * reports a close, while clicks arrive as ActionInvoked and go back to onOpen as a
 * ConversationRef. Bodies are escaped only after a permission check found "body-markup", so until
 * a check succeeds they go out as plain text.
 */
#include "ZephraAppKit/Background/FreedesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace zephra {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Every call here goes to the well-known name; CloseNotification goes to the recorded sender
// instead.
QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

QVariantMap toVariant(const std::map<std::string, std::string>& map)
{
    QVariantMap result;
    for (const auto& [key, value] : map)
        result.insert(QString::fromStdString(key), QString::fromStdString(value));
    return result;
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    // Subscribed without a sender: the check against the poster's name is ours.
    m_connection.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
        SLOT(actionInvoked(QDBusMessage)));
    m_connection.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
        SLOT(notificationClosed(QDBusMessage)));
}

std::unique_ptr<NotificationCenterClient> FreedesktopNotifications::make()
{
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus, the client denies everything.
    if (!bus.isConnected())
        return std::make_unique<UnavailableNotifications>();
    return std::make_unique<FreedesktopNotifications>(bus);
}

// A server that answers is a permission: the desktop has no per-app prompt.
void FreedesktopNotifications::currentPermission(std::function<void(NotificationPermission)> done)
{
    // The watcher is parented to this object and deletes itself once the reply is handled.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QStringList> reply = *finished;
        // On error the markup flag keeps its last value.
        if (reply.isError()) {
            done(NotificationPermission::denied);
            return;
        }
        // Each successful check refreshes the markup flag that post() reads.
        m_serverReadsMarkup = reply.value().contains(QStringLiteral("body-markup"));
        done(NotificationPermission::allowed);
    });
}

void FreedesktopNotifications::requestPermission(std::function<void(bool)> done)
{
    // There is no prompt to show, so a request is the same capability check.
    currentPermission([done = std::move(done)](NotificationPermission permission) {
        done(permission == NotificationPermission::allowed);
    });
}

void FreedesktopNotifications::post(const LocalNotice& notice)
{
    QString actionTitle = QString::fromUtf8(LocalNotice::actionTitleOf(notice.category));
    // Actions are key and label pairs: "default" for a click on the body, and
    // LocalNotice::actionID as a button, both with the same label.
    QStringList actions {QStringLiteral("default"), actionTitle, QString::fromLatin1(LocalNotice::actionID), actionTitle};
    QVariantMap hints {
        {QStringLiteral("category"), QStringLiteral("x-") + QString::fromLatin1(LocalNotice::identifierOf(notice.category))},
        {QStringLiteral("desktop-entry"), QStringLiteral("zephra-one")},
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
        {QStringLiteral("x-zephra-thread"), QString::fromStdString(notice.thread)},
    };
    auto message = call(QStringLiteral("Notify"));
    // Notify's arguments in order: app name, replaces_id 0 for a new notice, no icon, summary,
    // body, actions, hints, and an expiry of -1 for the server's default.
    message << QStringLiteral("Tessaly") << quint32(0) << QString() << QString::fromStdString(notice.title)
            << QString::fromStdString(bodyText(notice.body, m_serverReadsMarkup)) << actions << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    // The sender stays empty until the reply names who answered.
    Delivered delivered {notice.thread, notice.conversation, {}};
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, delivered](QDBusPendingCallWatcher* finished) mutable {
        finished->deleteLater();
        QDBusPendingReply<quint32> reply = *finished;
        // A failed post leaves nothing tracked, so a later click or close for it is ignored.
        if (reply.isError())
            return;
        delivered.sender = reply.reply().service();
        // Keyed by the server's id; a reused id replaces the older entry.
        m_delivered[reply.value()] = std::move(delivered);
    });
}

void FreedesktopNotifications::removeDelivered(const std::string& thread)
{
    // Erasing advances through erase()'s return value, so every entry of the thread is visited
    // once.
    for (auto it = m_delivered.begin(); it != m_delivered.end();) {
        if (it->second.thread != thread) {
            ++it;
            continue;
        }
        auto message = QDBusMessage::createMethodCall(it->second.sender, path, interface, QStringLiteral("CloseNotification"));
        message << it->first;
        // Sent without waiting for an answer; the entry is dropped whatever the server replies.
        m_connection.call(message, QDBus::NoBlock);
        it = m_delivered.erase(it);
    }
}

std::string FreedesktopNotifications::bodyText(const std::string& body, bool serverReadsMarkup)
{
    if (!serverReadsMarkup)
        return body;
    std::string escaped;
    escaped.reserve(body.size());
    // Works byte by byte, so multibyte UTF-8 passes through untouched: "a<b" becomes "a&lt;b".
    for (char c : body) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

void FreedesktopNotifications::actionInvoked(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    // ActionInvoked carries the notice id and the action key; any other shape is ignored.
    if (arguments.size() != 2)
        return;
    auto found = m_delivered.find(arguments[0].toUInt());
    // An unknown id, or a signal from a bus name other than the one that answered the post, is
    // ignored.
    if (found == m_delivered.end() || found->second.sender != message.service())
        return;
    QString action = arguments[1].toString();
    // Only the two action keys that post() registered open anything.
    if (action != QStringLiteral("default") && action != QString::fromLatin1(LocalNotice::actionID))
        return;
    // The payload round trip keeps one reader for every notice that comes back.
    auto conversation = ConversationRef::fromUserInfo(toVariant(found->second.conversation.userInfo()));
    // The entry stays tracked after a click, until the server closes it or its thread is removed.
    if (conversation && onOpen)
        onOpen(*conversation);
}

void FreedesktopNotifications::notificationClosed(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    // Only the first argument, the notice id, is read.
    if (arguments.empty())
        return;
    auto found = m_delivered.find(arguments[0].toUInt());
    // As with clicks, a close counts only from the answering sender.
    if (found != m_delivered.end() && found->second.sender == message.service())
        m_delivered.erase(found);
}

} // namespace zephra
