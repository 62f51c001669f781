#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;
class QVariant;

namespace zephra {

// The desktop's "reduce motion" wish: GNOME's `enable-animations` of
// `org.gnome.desktop.interface`, read through the settings portal
// (org.freedesktop.portal.Settings) and followed while the app runs. Without a
// bus, a portal or that key, animations stay on. Calls never block the
// connection; only the portal's own name can change the setting.
class DesktopMotionPreference : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    explicit DesktopMotionPreference(QDBusConnection connection, QObject* parent = nullptr);

    // The session bus's portal; a reader that keeps animations on without one.
    static DesktopMotionPreference* forSessionBus(QObject* parent);

    bool reduceMotion() const { return m_reduceMotion; }
    // True once the first read has been answered (or failed).
    bool settled() const { return m_settled; }

    // `enable-animations` as the portal sends it (possibly wrapped in
    // variants) → reduce motion; none for anything that is not a Boolean.
    static std::optional<bool> reduceMotionFrom(const QVariant& value);

signals:
    void reduceMotionChanged();
    void settledChanged();

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(std::optional<bool> reduce);
    void settle();

    QDBusConnection m_connection;
    bool m_reduceMotion = false;
    bool m_settled = false;
    // A change seen before the first read's answer makes that answer stale.
    bool m_changedBeforeRead = false;
};

} // namespace zephra
