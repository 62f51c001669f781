#include "ZephraAppKit/App/AppDelegate.h"

#include "ZephraAppKit/App/AppModel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

namespace zephra {

AppDelegate::AppDelegate(AppModel* model, QObject* parent)
    : AppDelegate(model, Dependencies {}, parent)
{
}

AppDelegate::AppDelegate(AppModel* model, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_dependencies(std::move(dependencies))
{
    // Leaves the event loop directly: quit() would first ask every window to
    // close, and the main window answers a close with a quit request, which
    // is refused while closing, so the app would never end.
    if (!m_dependencies.terminate)
        m_dependencies.terminate = [] { QCoreApplication::exit(0); };
}

QString AppDelegate::runningMessage(int count)
{
    if (count == 1)
        return QStringLiteral("Há 1 comando rodando no terminal.");
    return QStringLiteral("Há %1 comandos rodando no terminal.").arg(count);
}

void AppDelegate::didFinishLaunching()
{
    // Sessions, loops and the tray keep running without a window.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        application->setQuitOnLastWindowClosed(shouldTerminateAfterLastWindowClosed());
}

bool AppDelegate::shouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows || !m_dependencies.openMainWindow)
        return true;
    m_dependencies.openMainWindow();
    return false;
}

bool AppDelegate::mainWindowClosing()
{
    if (m_dependencies.hasTray && m_dependencies.hasTray())
        return true;
    requestQuit();
    return false;
}

void AppDelegate::requestQuit()
{
    shouldTerminate();
}

AppDelegate::Reply AppDelegate::shouldTerminate()
{
    if (m_closing || m_asking)
        return m_closing ? Reply::terminateLater : Reply::cancel;
    if (!m_model) {
        m_finished = true;
        m_dependencies.terminate();
        return Reply::terminateNow;
    }
    int running = m_model->runningTerminalCommands();
    if (running == 0) {
        startClosing();
        return Reply::terminateLater;
    }
    m_question = runningMessage(running);
    m_asking = true;
    emit askingChanged();
    return Reply::cancel;
}

void AppDelegate::answer(bool quit)
{
    if (!m_asking)
        return;
    m_asking = false;
    emit askingChanged();
    if (quit)
        startClosing();
}

void AppDelegate::startClosing()
{
    m_closing = true;
    emit closingChanged();
    if (!m_model) {
        finishClosing();
        return;
    }
    // Each terminal is hung up and terminated, and killed after its grace;
    // the limit here covers the whole closing, so a terminal that never
    // reports its end cannot keep the app from quitting.
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(m_dependencies.closeLimit, this, [this] { finishClosing(); });
    m_model->closeAllTerminals([self] {
        if (self)
            self->finishClosing();
    });
}

void AppDelegate::finishClosing()
{
    if (m_finished)
        return;
    m_finished = true;
    m_dependencies.terminate();
}

} // namespace zephra
