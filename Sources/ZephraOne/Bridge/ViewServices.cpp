/*
 * Implements the services QML uses. The environment setters emit only on a real change. The
 * bridge's invokables turn JavaScript and QVariant values into the app kit's overlay, geometry,
 * colour and motion types, and turn the results back into maps and lists. menuEntries converts a
 * JavaScript menu array and is shared by showMenu and menuActions; the geometry calls read a menu
 * map's x, y and its items' separator flags. registerViewServices must run before any view loads.
 * registerApp later points the shared session panes at the app's preferences and flushes them when
 * the application quits.
 */
#include "ZephraOne/Bridge/ViewServices.h"

#include "ZephraAppKit/Account/ModelPickerFeed.h"
#include "ZephraAppKit/App/SessionActions.h"
#include "ZephraAppKit/App/ZephraOneApp.h"
#include "ZephraAppKit/Design/AppearanceController.h"
#include "ZephraAppKit/Design/ContextMenuActions.h"
#include "ZephraAppKit/Design/ContextMenuGeometry.h"
#include "ZephraAppKit/Design/HorizonGeometry.h"
#include "ZephraAppKit/Design/MotionTable.h"
#include "ZephraAppKit/Design/TessalyBrandPaths.h"
#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Transcript/MarkdownBlockModel.h"
#include "ZephraAppKit/Transcript/TranscriptViewSupport.h"
#include "ZephraBrand/ColorTokens.h"
#include "ZephraAppKit/Inspector/InspectorViewText.h"
#include "ZephraAppKit/Terminal/TerminalPanelModel.h"
#include "ZephraAppKit/Sidebar/SidebarModel.h"
#include "ZephraAppKit/Session/ComposerViewSupport.h"
#include "ZephraAppKit/Session/SessionAnnouncer.h"
#include "ZephraAppKit/Session/SessionPaneSupport.h"
#include "ZephraOne/Bridge/ComposerDictation.h"
#include "ZephraOne/Bridge/DesktopActions.h"
#include "ZephraOne/Bridge/EscapeClaim.h"
#include "ZephraOne/Bridge/IconImageProvider.h"
#include "ZephraOne/Bridge/PanelPreviews.h"
#include "ZephraOne/Bridge/ProviderLogoCanvas.h"
#include "ZephraOne/Bridge/ShiftReturnBreaksLine.h"
#include "ZephraOne/Bridge/TerminalHostView.h"
#include "ZephraOne/Bridge/VectorPathItem.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace zephra {

void ViewEnvironment::setSnapshot(bool snapshot)
{
    if (snapshot == m_snapshot)
        return;
    m_snapshot = snapshot;
    emit changed();
}

void ViewEnvironment::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit changed();
}

// m_account is a QPointer, so an account object that is destroyed reads back as null without a
// signal.
void ViewEnvironment::setAccount(QObject* account)
{
    if (account == m_account)
        return;
    m_account = account;
    emit accountChanged();
}

namespace {

// A value that is not callable (undefined, null, a string) gives an empty std::function, so
// callers can test the result. Otherwise the lambda keeps its own copy of the QJSValue and calls
// it with no arguments, dropping the return value.
std::function<void()> callable(QJSValue function)
{
    if (!function.isCallable())
        return {};
    return [function]() mutable { function.call(); };
}

ZROverlays::MenuEntries menuEntries(const QJSValue& items)
{
    ZROverlays::MenuEntries entries;
    // A value without a length property yields 0, so a non-array gives an empty menu rather than
    // failing.
    int count = items.property("length").toInt();
    for (int index = 0; index < count; ++index) {
        QJSValue entry = items.property(index);
        // A null or undefined slot becomes a separator row, held as an empty optional.
        if (entry.isNull() || entry.isUndefined()) {
            entries.emplace_back(std::nullopt);
            continue;
        }
        ZROverlays::MenuItem item;
        item.title = entry.property("title").toString().toStdString();
        item.icon = entry.property("icon").toString().toStdString();
        if (QJSValue shortcut = entry.property("shortcut"); shortcut.isString())
            item.shortcut = shortcut.toString().toStdString();
        item.destructive = entry.property("destructive").toBool();
        QJSValue enabled = entry.property("enabled");
        // Only a missing enabled property defaults to true; an explicit null or false disables the
        // item.
        item.enabled = enabled.isUndefined() ? true : enabled.toBool();
        // Nested menus are converted by recursion, and only when children is a real array.
        if (QJSValue children = entry.property("children"); children.isArray())
            item.children = menuEntries(children);
        // The action is left unset when the property is not callable, so such an item runs
        // nothing.
        if (auto action = callable(entry.property("action")))
            item.action = std::move(action);
        entries.push_back(std::move(item));
    }
    return entries;
}

// Gives one flag per row of the menu map's items list, and a missing flag counts as false.
// Example: [{title}, {separator: true}, {title}] gives [false, true, false]. The geometry
// functions use this to place rows.
std::vector<bool> separators(const QVariant& menu)
{
    std::vector<bool> result;
    for (const QVariant& entry : menu.toMap().value("items").toList())
        result.push_back(entry.toMap().value("separator").toBool());
    return result;
}

QString text(std::string_view value)
{
    // The explicit length means the view need not be null-terminated.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

QColor ViewBridge::color(const QString& token, bool dark) const
{
    // An unknown token makes resolve return nothing.
    auto resolved = ColorTokens::resolve(token.toStdString(), dark ? BrandTokens::Scheme::dark : BrandTokens::Scheme::light);
    if (!resolved)
        return QColor(Qt::magenta); // a misspelt token shows at once
    // The colour is built from the RGB value first, and the token's alpha is then applied on top.
    // For example, an alpha of 0.5 gives a half-transparent colour.
    QColor result(QRgb(resolved->rgb));
    result.setAlphaF(static_cast<float>(resolved->alpha));
    return result;
}

void ViewBridge::confirm(const QString& title, const QString& message, const QString& actionTitle, bool destructive,
    const QJSValue& action)
{
    ZROverlays::shared().confirm(title.toStdString(), message.toStdString(), actionTitle.toStdString(), destructive,
        callable(action));
}

void ViewBridge::showMenu(double x, double y, const QVariant& window, const QJSValue& items)
{
    // A null or undefined window reaches the overlay as no window number at all, rather than as 0.
    std::optional<int> number;
    if (window.isValid() && !window.isNull())
        number = window.toInt();
    ZROverlays::shared().showMenu(QPointF(x, y), number, menuEntries(items));
}

QPointF ViewBridge::menuOrigin(const QVariant& menu, double windowWidth, double windowHeight) const
{
    auto map = menu.toMap();
    // Missing x or y keys read as 0.
    return ContextMenuGeometry::panelOrigin(QPointF(map.value("x").toDouble(), map.value("y").toDouble()),
        QSizeF(windowWidth, windowHeight), separators(menu));
}

bool ViewBridge::submenuOnLeft(const QVariant& menu, double windowWidth) const
{
    // Only the horizontal position decides the side, so y is passed as 0.
    return ContextMenuGeometry::submenuOnLeft(QPointF(menu.toMap().value("x").toDouble(), 0), windowWidth);
}

double ViewBridge::submenuOffset(const QVariant& menu, int position) const
{
    return ContextMenuGeometry::rowOffset(position, separators(menu));
}

QRectF ViewBridge::horizonFrame(const QString& side, double width, double height) const
{
    // Any side other than "bottom", including a misspelt one, gives the right-hand frame.
    auto which = side == "bottom" ? HorizonGeometry::Side::bottom : HorizonGeometry::Side::right;
    return HorizonGeometry::frame(which, QSizeF(width, height));
}

QVariantList ViewBridge::menuActions(const QJSValue& items) const
{
    QVariantList result;
    // Each action's path becomes a list of ints so QML reads it as a JavaScript array.
    for (const auto& action : contextMenuActions(menuEntries(items))) {
        QVariantList path;
        for (int position : action.path)
            path.append(position);
        result.append(QVariantMap {{"title", QString::fromStdString(action.title)}, {"path", path}});
    }
    return result;
}

QVariantMap ViewBridge::motion(const QString& name) const
{
    // An unknown name returns an empty map, so QML reads every field as undefined.
    auto found = MotionTable::find(name.toStdString());
    if (!found)
        return {};
    auto spring = MotionTable::qtSpring(*found);
    // Durations are truncated to whole milliseconds: 0.35 s becomes 350.
    return {
        {"spring", spring.spring},
        {"damping", spring.damping},
        {"mass", spring.mass},
        // The motions move 0…1 progress values: a thousandth is still.
        {"epsilon", 0.001},
        {"duration", int(found->seconds * 1000)},
        {"reducedDuration", int(found->reducedSeconds * 1000)},
    };
}

// Each brand path is converted from UTF-8 on every read of the property.
QString ViewBridge::markPath() const { return text(TessalyBrandPaths::mark()); }
QString ViewBridge::logoLettersPath() const { return text(TessalyBrandPaths::logoLetters()); }
QString ViewBridge::logoDotPath() const { return text(TessalyBrandPaths::logoDot()); }

// The side columns every session pane shares; the app gives it the user's
// preferences, previews and tests keep their choices in memory.
static SessionPaneSupport& sessionPanes()
{
    // Created on first use and kept until exit, so registerViewServices and registerApp work on
    // the same instance.
    static SessionPaneSupport panes;
    return panes;
}

void registerViewServices(AppearanceController* appearance, ViewEnvironment* environment)
{
    // Static storage keeps the singleton alive for as long as the engine holds its pointer.
    static ViewBridge bridge;
    constexpr const char* uri = "ZephraServices";
    qmlRegisterSingletonInstance(uri, 1, 0, "Appearance", appearance);
    qmlRegisterSingletonInstance(uri, 1, 0, "ViewEnvironment", environment);
    qmlRegisterSingletonInstance(uri, 1, 0, "ZROverlays", &ZROverlays::shared());
    qmlRegisterSingletonInstance(uri, 1, 0, "Bridge", &bridge);
    qmlRegisterType<VectorPathItem>(uri, 1, 0, "VectorPath");
    qmlRegisterType<ShiftReturnBreaksLine>(uri, 1, 0, "ShiftReturnBreaksLine");
    // The terminal and inspector panels.
    static InspectorViewText inspectorText;
    static PanelPreviews panelPreviews;
    static DesktopActions desktop;
    qmlRegisterSingletonInstance(uri, 1, 0, "Desktop", &desktop);
    qmlRegisterSingletonInstance(uri, 1, 0, "InspectorText", &inspectorText);
    qmlRegisterSingletonInstance(uri, 1, 0, "PanelPreviews", &panelPreviews);
    qmlRegisterType<TerminalHostView>(uri, 1, 0, "TerminalHostView");
    qmlRegisterType<TerminalPanelModel>(uri, 1, 0, "TerminalPanelModel");
    // What a session view hands the session menu while its window is in front.
    qmlRegisterType<SessionActions>(uri, 1, 0, "SessionActions");
    static TranscriptViewSupport transcript;
    qmlRegisterSingletonInstance(uri, 1, 0, "Transcript", &transcript);
    qmlRegisterType<MarkdownBlockModel>(uri, 1, 0, "MarkdownBlockModel");
    // The session sidebar.
    qmlRegisterType<SidebarModel>(uri, 1, 0, "SidebarModel");
    // QML can use these objects when its SidebarModel hands them over, but cannot create them
    // itself.
    qmlRegisterUncreatableType<SidebarUI>(uri, 1, 0, "SidebarUI", "made by its SidebarModel");
    qmlRegisterUncreatableType<SidebarListModel>(uri, 1, 0, "SidebarListModel", "made by its SidebarModel");
    // The composer; the Escape dispatcher every view shares.
    static ComposerViewSupport composer;
    qmlRegisterSingletonInstance(uri, 1, 0, "ComposerSupport", &composer);
    qmlRegisterType<ComposerDictation>(uri, 1, 0, "ComposerDictation");
    qmlRegisterType<SessionAnnouncer>(uri, 1, 0, "SessionAnnouncer");
    qmlRegisterType<EscapeClaim>(uri, 1, 0, "EscapeClaim");
    // The model picker's content and its providers' marks.
    qmlRegisterType<ModelPickerFeed>(uri, 1, 0, "ModelPickerFeed");
    qmlRegisterType<ProviderLogoCanvas>(uri, 1, 0, "ProviderLogoCanvas");
    qmlRegisterSingletonInstance(uri, 1, 0, "SessionPanes", &sessionPanes());
}

void registerApp(ZephraOneApp* app)
{
    qmlRegisterSingletonInstance("ZephraServices", 1, 0, "App", app);
    // Until this call the panes keep their choices in memory only.
    sessionPanes().usePreferences(app->defaults());
    // The panes object is the connection's context, so the flush connection ends with that object.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &sessionPanes(), &SessionPaneSupport::flush);
}

void installImageProviders(QQmlEngine& engine)
{
    // Where the module's files live in the resources (Qt 6.4 does not look there by itself).
    engine.addImportPath("qrc:/qt/qml");
    engine.addImageProvider("icon", new IconImageProvider); // the engine takes ownership
}

} // namespace zephra
