/*
 * Follows the desktop's animation setting through the settings portal over D-Bus and exposes it as
 * reduceMotion. The constructor subscribes to SettingChanged, then sends an asynchronous Read;
 * both answers pass through reduceMotionFrom and apply. settle marks the first read as answered or
 * failed. m_changedBeforeRead keeps a Read answer from overwriting a change signal that arrived
 * earlier. Without a connection the object settles at once with animations on.
 */
#include "ZephraAppKit/Design/DesktopMotionPreference.h"

#include "ZephraAppKit/Support/ObservedValue.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariant>

namespace zephra {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString settingsNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

} // namespace

DesktopMotionPreference::DesktopMotionPreference(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    // No bus: settled immediately, reduceMotion stays false.
    if (!m_connection.isConnected()) {
        settle();
        return;
    }
    // Subscribed by the portal's name: the bus delivers only what its owner sends.
    m_connection.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));

    auto message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    message << settingsNamespace << animationsKey;
    // The watcher is parented to this object and deletes itself once finished.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *finished;
        // An error or stale answer leaves the value untouched, but the reader settles either way.
        if (!reply.isError() && !m_changedBeforeRead)
            apply(reduceMotionFrom(QVariant::fromValue(reply.value())));
        settle();
    });
}

DesktopMotionPreference* DesktopMotionPreference::forSessionBus(QObject* parent)
{
    return new DesktopMotionPreference(QDBusConnection::sessionBus(), parent);
}

std::optional<bool> DesktopMotionPreference::reduceMotionFrom(const QVariant& value)
{
    QVariant inner = value;
    // Read answers a variant holding the value's variant; a bound keeps a
    // hostile nesting from looping.
    for (int depth = 0; depth < 4 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    if (inner.userType() != QMetaType::Bool)
        return std::nullopt;
    // Inverted: animations enabled (true) means no reduced motion (false).
    return !inner.toBool();
}

void DesktopMotionPreference::settingChanged(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    // Only a three-argument signal for this namespace and key counts.
    if (arguments.size() != 3 || arguments[0].toString() != settingsNamespace || arguments[1].toString() != animationsKey)
        return;
    auto reduce = reduceMotionFrom(arguments[2]);
    // A non-Boolean change is ignored and keeps the current value.
    if (!reduce)
        return;
    // Set on a change seen before settling, and cleared by any later change.
    m_changedBeforeRead = !m_settled;
    apply(reduce);
}

void DesktopMotionPreference::apply(std::optional<bool> reduce)
{
    // An unknown value means animations stay on.
    bool value = reduce.value_or(false);
    if (assignChanged(m_reduceMotion, value))
        emit reduceMotionChanged();
}

void DesktopMotionPreference::settle()
{
    // settledChanged fires at most once.
    if (m_settled)
        return;
    m_settled = true;
    emit settledChanged();
}

} // namespace zephra
