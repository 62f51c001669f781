#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;

namespace zephra {

class BackgroundServices;

// The app's item in the desktop's tray: the brand mark, with a dot while some
// conversation waits for the user, whose click opens the tray panel as a
// frameless window near the icon. Where the desktop has no tray, `hasTray()`
// is false and the shell opens the panel from the main window's title bar.
// Needs a QApplication (the tray icon is a Qt Widgets class).
class MenuBarTray final : public QObject {
    Q_OBJECT
public:
    // What the panel's rows do besides what the services do.
    struct Actions {
        std::function<void()> openApp;      // bring the main window forward
        std::function<void()> openSettings; // main window, settings at the provider pane
        std::function<void()> quit;         // the app's usual quit path
        std::function<void()> panelShown;   // e.g. refresh the credit balance when signed in
    };

    MenuBarTray(BackgroundServices& services, QQmlEngine& engine, Actions actions, QObject* parent = nullptr);
    ~MenuBarTray() override;

    static bool hasTray();
    // The icon is in the desktop's tray now (a tray that went away hides it).
    bool isIconShown() const;
    // Shows the panel with its top left near `anchor` (screen coordinates),
    // kept inside that screen.
    void showPanel(QPoint anchor);
    bool isPanelVisible() const;

    // The account part of the header: signed in, and the last balance
    // ({limit, available, renewsOn, unlimited}) or null.
    void setAccount(bool signedIn, const QVariant& balance);

    QQuickView* panelWindow() const { return m_panel.get(); }

public slots:
    void hidePanel();

private slots:
    void onOpenApp();
    void onOpenSettings();
    void onQuit();

private:
    void makePanel();
    void updatePanel();
    void updateIcon();

    QPointer<BackgroundServices> m_services;
    QQmlEngine& m_engine;
    Actions m_actions;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QQuickView> m_panel;
    bool m_signedIn = false;
    QVariant m_balance;
    bool m_wasActive = false;
};

} // namespace zephra
