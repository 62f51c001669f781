import QtQuick
import Zephra
import ZephraServices

// The main window: the root view over the whole window, and the windows of
// sessions opened on their own, one per session id.
ZRTitleBarWindow {
    id: window
    width: 1180
    height: 780
    visible: true
    title: "Tessaly"

    property var detachedWindows: ({})

    // The model pickers read the service's list from the account.
    Component.onCompleted: ViewEnvironment.account = Account

    // With the tray icon shown the app outlives this window (the tray opens
    // it again); without one closing it is quitting: the quit guard asks
    // first while terminal commands run and closes every terminal before the
    // app ends.
    onClosing: close => {
        close.accepted = Delegate.mainWindowClosing()
    }

    function openSessionWindow(id) {
        const open = detachedWindows[id]
        if (open) {
            open.raise()
            open.requestActivate()
            return
        }
        const created = detachedComponent.createObject(null, { sessionID: id })
        detachedWindows[id] = created
        created.closing.connect(() => {
            delete window.detachedWindows[id]
            created.destroy()
        })
        created.show()
        created.requestActivate()
    }

    Connections {
        target: App
        function onActivationRequested() {
            window.show()
            window.raise()
            window.requestActivate()
        }
    }

    RootView {
        anchors.fill: parent
        app: App
        onAreaChanged: App.reportArea(area)
        Component.onCompleted: App.reportArea(area)
        isKey: window.active
        chrome: window.chrome
        openSessionWindow: id => window.openSessionWindow(id)
        sessionCommands: Commands.session
        // The session header keeps clear of the menu row.
        titleBarTrailing: menuBar.width + menuBar.anchors.rightMargin + 8
        plansURL: App.plansURL
        sidebar: Component {
            SessionSidebar {
                appModel: App.model
                sessionActions: Commands.session.actions
                project: App.model.project
                profileButton: Component {
                    ProfileButton {
                        account: Account
                        sessionRunning: !!App.model.session && App.model.session.isRunning
                        onOpenSettings: pane => App.openSettings(pane)
                    }
                }
            }
        }
        signIn: Component { SignInButton { account: Account; site: Account.defaultSite; large: true; onSignedIn: Account.prepareServiceAccount() } }
    }

    AppMenuBar {
        id: menuBar
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 6
        z: 460
        commands: Commands
        delegate: Delegate
        version: App.version
    }
    QuitAlert { delegate: Delegate }

    // A session in a window of its own ("Conversa"): the menu's shortcuts
    // act on its session while it is in front.
    Component {
        id: detachedComponent
        ZRTitleBarWindow {
            id: detachedWindow
            property alias sessionID: content.sessionID
            width: 820
            height: 760
            minimumWidth: 560
            minimumHeight: 480
            title: "Conversa"
            onClosing: content.windowClosed()
            DetachedWindow {
                id: content
                anchors.fill: parent
                app: App
                chrome: detachedWindow.chrome
                isKey: detachedWindow.active
                sessionCommands: Commands.session
                onCloseRequested: detachedWindow.close()
            }
        }
    }
}
