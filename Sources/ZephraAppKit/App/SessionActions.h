#pragma once

#include <QObject>

namespace zephra {

// What the menu commands may do to the session shown in a window. Each
// session view makes one, keeps `isRunning` bound to its session and answers
// the four requests; the window in front hands it to the commands
// (`SessionCommands::setActions`), and hands null when it shows no session.
class SessionActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning WRITE setRunning NOTIFY isRunningChanged)

public:
    explicit SessionActions(QObject* parent = nullptr);

    bool isRunning() const { return m_running; }
    void setRunning(bool running);

    // Each emits its request for the session view to carry out.
    Q_INVOKABLE void stop() { emit stopRequested(); }
    Q_INVOKABLE void focusComposer() { emit focusComposerRequested(); }
    Q_INVOKABLE void cycleMode() { emit cycleModeRequested(); }
    // The session view opens the restore-points sheet unless it runs a turn.
    Q_INVOKABLE void showCheckpoints() { emit showCheckpointsRequested(); }

signals:
    void isRunningChanged();
    void stopRequested();
    void focusComposerRequested();
    void cycleModeRequested();
    void showCheckpointsRequested();

private:
    bool m_running = false;
};

} // namespace zephra
