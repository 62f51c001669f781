/*
 * Shows a tray icon in the system bar and, when it is clicked, a frameless QML panel next to it.
 * Both follow the background services' activity and shortcut signals. The panel is made on first
 * show, and from then on updatePanel pushes groups, shortcut text and account state into its root
 * object. Panel rows reach the services directly or the shell through the Actions callbacks. The
 * panel hides itself when it loses focus after having had it.
 */
#include "ZephraOne/Background/MenuBarTray.h"

#include "ZephraAppKit/Background/BackgroundServices.h"
#include "ZephraAppKit/Background/MenuBarIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace zephra {

MenuBarTray::MenuBarTray(BackgroundServices& services, QQmlEngine& engine, Actions actions, QObject* parent)
    : QObject(parent)
    , m_services(&services)
    , m_engine(engine)
    , m_actions(std::move(actions))
{
    // These connections are made even without a tray; updateIcon and updatePanel then return early
    // while m_icon and m_panel are empty.
    connect(&services.activity(), &SessionActivity::entriesChanged, this, [this] {
        updateIcon();
        updatePanel();
    });
    connect(&services.shortcut(), &QuickEntryShortcut::statusChanged, this, &MenuBarTray::updatePanel);
    connect(&services.shortcut(), &QuickEntryShortcut::specChanged, this, &MenuBarTray::updatePanel);
    if (!hasTray())
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    updateIcon();
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only click and context-menu activations toggle the panel; a second one hides it.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
            return;
        if (isPanelVisible()) {
            hidePanel();
            return;
        }
        QRect geometry = m_icon->geometry();
        // When the tray gives no icon geometry, the panel opens at the cursor.
        showPanel(geometry.isValid() ? geometry.bottomLeft() : QCursor::pos());
    });
    m_icon->show();
}

MenuBarTray::~MenuBarTray() = default;

bool MenuBarTray::hasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool MenuBarTray::isIconShown() const
{
    return m_icon && m_icon->isVisible() && hasTray();
}

void MenuBarTray::updateIcon()
{
    if (!m_icon || !m_services)
        return;
    bool dot = m_services->activity().showsDot();
    // Tray bars are mostly dark; the mark takes the panel's light text colour.
    m_icon->setIcon(QIcon(QPixmap::fromImage(MenuBarIcon::image(dot, 2, QColor(235, 233, 220)))));
    m_icon->setToolTip(dot ? QStringLiteral("Tessaly: algo espera você") : QStringLiteral("Tessaly"));
}

void MenuBarTray::setAccount(bool signedIn, const QVariant& balance)
{
    m_signedIn = signedIn;
    m_balance = balance;
    updatePanel();
}

void MenuBarTray::makePanel()
{
    m_panel = std::make_unique<QQuickView>(&m_engine, nullptr);
    m_panel->setFlags(Qt::Popup | Qt::FramelessWindowHint);
    m_panel->setColor(Qt::transparent);
    m_panel->setResizeMode(QQuickView::SizeViewToRootObject);
    m_panel->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zephra/Background/MenuBarPanel.qml")));
    QQuickItem* view = m_panel->rootObject();
    // If the QML fails to load, no rows are connected and showPanel later returns before showing.
    if (!view)
        return;
    // String-based connections reach signals declared in QML rather than on a C++ type, so a name
    // mismatch shows up only at run time.
    connect(view, SIGNAL(dismissed()), this, SLOT(hidePanel()));
    connect(view, SIGNAL(openSession(QString, QString)), m_services, SLOT(openSession(QString, QString)));
    connect(view, SIGNAL(newQuestion()), m_services, SLOT(showQuickEntry()));
    // The remaining rows go to the shell.
    connect(view, SIGNAL(openApp()), this, SLOT(onOpenApp()));
    connect(view, SIGNAL(openSettings()), this, SLOT(onOpenSettings()));
    connect(view, SIGNAL(quit()), this, SLOT(onQuit()));
    connect(m_panel.get(), &QWindow::activeChanged, this, [this] {
        // Only a focus loss after the panel has been active hides it, so the deactivation before
        // its first activation does not close it at once.
        if (m_panel->isActive())
            m_wasActive = true;
        else if (m_wasActive && m_panel->isVisible())
            hidePanel();
    });
    updatePanel();
}

void MenuBarTray::updatePanel()
{
    if (!m_panel || !m_panel->rootObject() || !m_services)
        return;
    QQuickItem* view = m_panel->rootObject();
    view->setProperty("groups", m_services->activity().groupList());
    auto& shortcut = m_services->shortcut();
    view->setProperty("shortcutText", shortcut.isActive() ? shortcut.displayText() : QString());
    view->setProperty("signedIn", m_signedIn);
    view->setProperty("balance", m_balance);
}

void MenuBarTray::showPanel(QPoint anchor)
{
    if (!m_panel)
        makePanel();
    if (!m_panel->rootObject())
        return;
    updatePanel();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the area is the panel's own rectangle at the anchor, which leaves the
    // anchor unchanged.
    QRect area = screen ? screen->availableGeometry() : QRect(anchor, m_panel->size());
    QSize size = m_panel->size();
    // Keeps the panel on screen: with an area spanning x 0 to 1919 and a width of 300, an anchor
    // at 1800 moves to 1619. The max keeps the bound at the left edge when the panel is wider than
    // the area.
    int x = std::clamp(anchor.x(), area.left(), std::max(area.left(), area.right() - size.width()));
    int y = std::clamp(anchor.y(), area.top(), std::max(area.top(), area.bottom() - size.height()));
    m_panel->setPosition(x, y);
    // Reset on each show, so this showing must gain focus before losing it can hide the panel.
    m_wasActive = false;
    m_panel->show();
    m_panel->requestActivate();
    if (m_actions.panelShown)
        m_actions.panelShown();
}

void MenuBarTray::hidePanel()
{
    if (m_panel)
        m_panel->hide();
}

void MenuBarTray::onOpenApp()
{
    if (m_actions.openApp)
        m_actions.openApp();
}

void MenuBarTray::onOpenSettings()
{
    if (m_actions.openSettings)
        m_actions.openSettings();
}

void MenuBarTray::onQuit()
{
    if (m_actions.quit)
        m_actions.quit();
}

bool MenuBarTray::isPanelVisible() const
{
    return m_panel && m_panel->isVisible();
}

} // namespace zephra
