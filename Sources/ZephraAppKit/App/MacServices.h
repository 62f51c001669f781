#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zephra {

// The application-wide services hub: knows which conversation the user is
// looking at (each window reports what it shows while it is the key
// window), runs the launch once per process and holds the window-opening
// action that code outside the views uses. The background services
// (activity tracker, notifications, hot key, quick entry) attach here.
// Lives on the GUI thread.
class MacServices : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString focused READ focusedText NOTIFY focusedChanged)

public:
    // Opens a window: "main", or "detached-session" with a session id.
    using OpenWindow = std::function<void(const std::string& scene, const std::optional<std::string>& value)>;

    explicit MacServices(QObject* parent = nullptr);

    const std::optional<std::string>& focused() const { return m_focused; }
    const std::map<std::string, std::string>& windowFocus() const { return m_windowFocus; }
    bool launched() const { return m_launched; }

    // True on the first call of the process only.
    bool beginLaunch();
    // A window tells which conversation it shows, or none ("" from QML).
    void report(const std::string& window, const std::optional<std::string>& focused);
    Q_INVOKABLE void report(const QString& window, const QString& focused);

    // Set by the first window shown; requests before that only activate.
    OpenWindow openWindow;
    // Called with the id of every conversation that becomes focused.
    std::function<void(const std::string&)> onSeen;
    // Called once by `beginLaunch` (hot key, activity loop).
    std::function<void()> onLaunch;

signals:
    void focusedChanged();

private:
    QString focusedText() const;

    std::optional<std::string> m_focused;
    // Ordered by window name, so the choice among several reports is stable.
    std::map<std::string, std::string> m_windowFocus;
    bool m_launched = false;
};

} // namespace zephra
