#include "ZephraAppKit/Reporter/ReporterSetup.h"

#include <QGuiApplication>
#include <QPointer>
#include <QThread>

namespace zephra::ReporterSetup {

std::unique_ptr<VigilHub> make(const JSONObject& info, std::shared_ptr<PreferencesStore> preferences,
    const std::filesystem::path& supportDirectory, VigilAccessToken accessToken, QObject* application)
{
    auto hub = VigilHub::make(info, std::move(preferences), supportDirectory, std::move(accessToken));
    if (hub)
        wire(*hub, application);
    return hub;
}

void wire(VigilHub& hub, QObject* application)
{
    hub.listenToHTTPCalls();
    if (!application)
        return;
    // The hub is the context of every connection: they go with it.
    if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, &hub, [&hub](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                hub.appBecameActive();
            else
                hub.appWillResignActive();
        });
    }
    if (auto* core = qobject_cast<QCoreApplication*>(application))
        QObject::connect(core, &QCoreApplication::aboutToQuit, &hub, [&hub] { hub.appWillTerminate(); });
}

std::function<void()> sessionEndedHook(VigilHub& hub)
{
    // The account session may call from its own thread: the hub is looked
    // at only on the GUI thread, where it can go away.
    return [weak = QPointer<VigilHub>(&hub)] {
        auto report = [weak] {
            if (weak)
                weak->sessionRefused();
        };
        auto* application = QCoreApplication::instance();
        if (application && QThread::currentThread() != application->thread())
            QMetaObject::invokeMethod(application, report, Qt::QueuedConnection);
        else
            report();
    };
}

std::shared_future<void> launch(VigilHub& hub, std::string_view signInLine)
{
    if (!signInLine.empty())
        hub.log(signInLine);
    return hub.launch();
}

} // namespace zephra::ReporterSetup
