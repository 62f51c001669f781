/*
 * Renders one QML view to a PNG from a JSON fixture. It checks the view name, puts the fixture's
 * overlays on the shared overlay service, wraps the view in a small generated QML component and
 * sets its properties. It then draws a frame and grabs the window. A process-wide message handler,
 * installed by watchQmlMessages, counts QML warnings and errors so that renderSnapshot can fail
 * after writing the image. Every failure prints one line to stderr and yields exit code 1.
 */
#include "ZephraOne/App/SnapshotRenderer.h"

#include "ZephraAppKit/Design/ZROverlays.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace zephra {

namespace {

// Atomic because Qt may call the message handler from any thread.
std::atomic<int> qmlMessages { 0 };
QtMessageHandler previousHandler = nullptr;

bool fromQml(const QMessageLogContext& context, const QString& message)
{
    // A missing category or file becomes an empty string, so only the message text can then mark
    // it as QML.
    QString category = QString::fromLatin1(context.category ? context.category : "");
    QString file = QString::fromLatin1(context.file ? context.file : "");
    return category.startsWith("qml") || category.startsWith("js") || file.endsWith(".qml")
        || message.contains(".qml:") || message.contains("QQmlComponent") || message.contains("QQmlApplicationEngine");
}

void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug and info messages are never counted; every message is still passed to the handler
    // installed before.
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml(context, message))
        ++qmlMessages;
    if (previousHandler)
        previousHandler(type, context, message);
}

ZROverlays::MenuEntries menuEntries(const QVariantList& list)
{
    ZROverlays::MenuEntries entries;
    for (const QVariant& value : list) {
        // A null value becomes an entry holding no item.
        if (value.isNull()) {
            entries.emplace_back(std::nullopt);
            continue;
        }
        QVariantMap map = value.toMap();
        ZROverlays::MenuItem item;
        item.title = map.value("title").toString().toStdString();
        item.icon = map.value("icon").toString().toStdString();
        if (map.contains("shortcut"))
            item.shortcut = map.value("shortcut").toString().toStdString();
        item.destructive = map.value("destructive").toBool();
        // Items are enabled unless the fixture says otherwise; shortcut and children are set only
        // when present.
        item.enabled = map.value("enabled", true).toBool();
        if (map.contains("children"))
            item.children = menuEntries(map.value("children").toList());
        entries.push_back(std::move(item));
    }
    return entries;
}

// The fixture's overlays go on the service as a caller would put them there.
void applyOverlays(const QVariantMap& overlays)
{
    auto& service = ZROverlays::shared();
    if (overlays.contains("confirm")) {
        QVariantMap card = overlays.value("confirm").toMap();
        service.confirm(card.value("title").toString().toStdString(), card.value("message").toString().toStdString(),
            card.value("actionTitle").toString().toStdString(), card.value("destructive").toBool(), {});
    }
    if (overlays.contains("toast")) {
        QVariantMap toast = overlays.value("toast").toMap();
        service.show(toast.value("text").toString(), toast.value("icon").toString());
    }
    if (overlays.contains("menu")) {
        QVariantMap menu = overlays.value("menu").toMap();
        service.showMenu(QPointF(menu.value("x").toDouble(), menu.value("y").toDouble()), std::nullopt,
            menuEntries(menu.value("items").toList()));
    }
}

int fail(const QString& message)
{
    std::fprintf(stderr, "snapshot: %s\n", qPrintable(message));
    return 1;
}

} // namespace

void watchQmlMessages()
{
    previousHandler = qInstallMessageHandler(countingHandler);
}

int qmlMessageCount()
{
    return qmlMessages.load();
}

int renderSnapshot(QQmlEngine& engine, const SnapshotRequest& request)
{
    QFile file(request.fixture);
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot read " + request.fixture);
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject())
        return fail(request.fixture + ": " + error.errorString());
    QVariantMap fixture = document.object().toVariantMap();
    QString view = fixture.value("view").toString();
    // The name is spliced into QML source text below, so it must start upper-case and use only
    // letters, digits and underscores; "Foo { }" is rejected.
    if (view.isEmpty() || !view.front().isUpper() || view.contains(QRegularExpression("[^A-Za-z0-9_]")))
        return fail(request.fixture + ": \"view\" must name a view type");

    applyOverlays(fixture.value("overlays").toMap());

    QQuickWindow window;
    window.setColor(Qt::transparent);
    QQmlComponent component(&engine);
    // The view sits on the window background, as in the app.
    component.setData(QByteArray("import QtQuick\nimport Zephra\nRectangle { color: ZR.background\n property alias view: v\n ")
            + view.toUtf8() + " { id: v; anchors.fill: parent } }",
        QUrl::fromLocalFile(QDir::tempPath() + "/snapshot-" + view + ".qml"));
    if (!component.isReady())
        return fail(view + " could not be loaded: " + component.errorString());
    std::unique_ptr<QObject> root(component.createWithInitialProperties({}));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item)
        return fail(view + " could not be made: " + component.errorString());
    auto* viewItem = item->property("view").value<QQuickItem*>();
    if (!viewItem)
        return fail(view + " is not a visual item");
    QVariantMap properties = fixture.value("properties").toMap();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // setProperty returns false for a name the view does not declare, so a misspelt key fails
        // the render.
        if (!viewItem->setProperty(it.key().toUtf8().constData(), it.value()))
            return fail(view + " has no property " + it.key());
    }
    // The fixture's size wins; otherwise the view's implicit size is used, and a zero there fails
    // below.
    double width = fixture.value("width", viewItem->implicitWidth()).toDouble();
    double height = fixture.value("height", viewItem->implicitHeight()).toDouble();
    if (width <= 0 || height <= 0)
        return fail(view + " has no size: give \"width\" and \"height\"");

    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(width, height));
    // Rounds up so a fractional size is not cut: 100.5 by 40 gives a 101 by 40 window.
    window.resize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    window.show();

    // Let pending bindings, Qt.callLater handlers and the first frame run.
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    // The loop ends at the first swapped frame or after 5 s, whichever comes first.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // Three more passes of up to 20 ms each let work queued during that frame run before the grab.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QImage image = window.grabWindow();
    if (image.isNull())
        return fail("nothing was drawn for " + view);
    QDir().mkpath(QFileInfo(request.output).absolutePath());
    if (!image.save(request.output, "PNG"))
        return fail("cannot write " + request.output);
    // The count is process-wide and never reset, so messages from before this render fail it too;
    // the PNG has already been written by then.
    if (qmlMessageCount() > 0)
        return fail(QString::number(qmlMessageCount()) + " QML warning(s) or error(s) while drawing " + view);
    return 0;
}

} // namespace zephra
