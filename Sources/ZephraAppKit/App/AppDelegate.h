#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

namespace zephra {

class AppModel;

// What the desktop's application cannot decide on its own: the app stays
// open when its last window closes while its tray icon is shown, a second launch with no window shown
// opens the main window again, and quitting while terminal commands run asks
// first ("Sair encerra todos."), then ends every terminal before the process
// ends. Ending a terminal hangs it up and terminates it, and kills what is
// left after a short wait; the whole closing has a time limit of its own, so
// quitting always finishes. GUI thread.
class AppDelegate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(QString questionText READ questionText NOTIFY askingChanged)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)

public:
    enum class Reply { terminateNow, cancel, terminateLater };

    static constexpr const char* informative = "Sair encerra todos.";
    static constexpr const char* quitButton = "Sair";
    static constexpr const char* cancelButton = "Cancelar";
    static constexpr auto closeLimit = std::chrono::seconds(5);

    struct Dependencies {
        // Ends the process's event loop; default: QCoreApplication::exit(0).
        std::function<void()> terminate;
        // Opens the main window; absent until the first window has shown.
        std::function<void()> openMainWindow;
        std::chrono::milliseconds closeLimit = AppDelegate::closeLimit;
        // Whether the desktop shows the app's tray icon now; absent: no tray.
        std::function<bool()> hasTray;
    };

    explicit AppDelegate(AppModel* model, QObject* parent = nullptr);
    AppDelegate(AppModel* model, Dependencies dependencies, QObject* parent = nullptr);

    // "Há 1 comando rodando no terminal." / "Há N comandos rodando no terminal."
    static QString runningMessage(int count);

    // Keeps the app running when its last window closes.
    void didFinishLaunching();
    static bool shouldTerminateAfterLastWindowClosed() { return false; }
    // A second launch: with no visible window, opens the main window and
    // answers false; otherwise true (the caller raises what it has).
    bool shouldHandleReopen(bool hasVisibleWindows);
    void setOpenMainWindow(std::function<void()> open) { m_dependencies.openMainWindow = std::move(open); }
    void setHasTray(std::function<bool()> hasTray) { m_dependencies.hasTray = std::move(hasTray); }

    // The main window is being closed: with the tray icon shown the window
    // only goes away (true) and the app keeps running, reachable from the
    // tray; without one closing it is the quit request (false: the window
    // stays until the quit guard ends the app).
    Q_INVOKABLE bool mainWindowClosing();

    // The quit request (the menu's "Sair", Ctrl+Q, the session ending).
    // terminateNow: the model is gone, terminate ran. terminateLater: the
    // terminals are closing, terminate runs when they are. cancel: the user
    // is being asked (`asking`), `answer` decides.
    Q_INVOKABLE void requestQuit();
    Reply shouldTerminate();
    // The answer to the question: true for "Sair".
    Q_INVOKABLE void answer(bool quit);

    bool asking() const { return m_asking; }
    QString questionText() const { return m_question; }
    QString informativeText() const { return QString::fromUtf8(informative); }
    bool closing() const { return m_closing; }

signals:
    void askingChanged();
    void closingChanged();

private:
    void startClosing();
    void finishClosing();

    QPointer<AppModel> m_model;
    Dependencies m_dependencies;
    bool m_asking = false;
    QString m_question;
    bool m_closing = false;
    bool m_finished = false;
};

} // namespace zephra
