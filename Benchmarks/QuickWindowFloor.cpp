// The floor of the app's start-up and idle-memory budgets: a minimal Qt Quick
// window (a text, a button and a field) of the app window's size, with the
// same exit switches as zephra-one.
#include "ProcessMemory.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <utility>

using zephra::benchmarks::residentKilobytes;

namespace {

// The QML is loaded from memory. Its Basic controls import matches the style set in main.
constexpr const char* window = R"(
import QtQuick
import QtQuick.Controls.Basic
ApplicationWindow {
    width: 1200; height: 860; visible: true
    Column {
        anchors.centerIn: parent; spacing: 12
        Text { text: "Tessaly" }
        Button { text: "Continuar" }
        TextField { placeholderText: "Buscar" }
    }
}
)";

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption firstFrame("exit-after-first-frame");
    // Takes a value, read below as a number of seconds.
    QCommandLineOption exitAfter("exit-after", "", "seconds");
    parser.addOptions({ firstFrame, exitAfter });
    parser.process(application);
    // Set before the engine loads the QML, so the controls are built in this style.
    QQuickStyle::setStyle("Basic");
    QQmlApplicationEngine engine;
    engine.loadData(window);
    auto* root = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    // Exits with 1 when the QML did not load or its root is not a window.
    if (!root)
        return 1;
    if (parser.isSet(firstFrame)) {
        // The mutable flag makes only the first swapped frame count. The queued connection runs
        // the handler in the application's event loop rather than in the emitting thread.
        QObject::connect(root, &QQuickWindow::frameSwapped, &application, [reported = false]() mutable {
            if (std::exchange(reported, true))
                return;
            if (QByteArray launch = qgetenv("ZEPHRA_LAUNCH_NS"); !launch.isEmpty()) {
                timespec now {};
                clock_gettime(CLOCK_REALTIME, &now);
                // ZEPHRA_LAUNCH_NS is the launch time in CLOCK_REALTIME nanoseconds. A launch
                // 1.5e9 ns earlier prints "first-frame-ms 1500.0".
                long long elapsed = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec - launch.toLongLong();
                std::printf("first-frame-ms %.1f\n", elapsed / 1e6);
                std::fflush(stdout);
            }
            QCoreApplication::quit();
        }, Qt::QueuedConnection);
    }
    if (parser.isSet(exitAfter)) {
        // For example, --exit-after 2.5 waits 2500 ms, prints the resident KiB and quits.
        QTimer::singleShot(static_cast<int>(parser.value(exitAfter).toDouble() * 1000), &application, [] {
            std::printf("idle-rss-kb %ld\n", residentKilobytes());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    return application.exec();
}
