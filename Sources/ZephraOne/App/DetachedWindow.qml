import QtQuick
import Zephra

// A session in a window of its own (the window's content; the main window
// makes the window around it). It reports its session to the services hub
// while its window is the key window, shows "Esta conversa foi fechada."
// once the session is gone, asks to close when opened for a session that is
// not detached, and closes the session when the window goes.
Item {
    id: detachedView
    // The application object: `detachedSession(id)`, `detachedProject(id)`,
    // `closeDetached(id)`, `services`, `model` (its `detachedChanged`), and
    // what the session pane uses of it.
    property var app: null
    property string sessionID
    property Component composer: null
    // Fixtures give the session and its folder directly.
    property var session: app && typeof app.detachedSession === "function" ? app.detachedSession(sessionID) : null
    property string project: app && typeof app.detachedProject === "function" ? app.detachedProject(sessionID) : ""
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    // Whether the window is in front (the window sets it).
    property bool isKey: false
    // The session menu's commands, given this session's actions while in front.
    property var sessionCommands: null
    signal closeRequested()

    function refresh() {
        if (app && typeof app.detachedSession === "function")
            session = app.detachedSession(sessionID)
    }
    function report(focused) {
        if (app && app.services && !ZR.snapshot)
            app.services.report("detached-session-" + sessionID, focused ? sessionID : "")
    }
    // The window is closing: withdraw the report, then close the session.
    function windowClosed() {
        report(false)
        if (app && typeof app.closeDetached === "function")
            app.closeDetached(sessionID)
    }

    Connections {
        // Fixtures give a plain object, which has no signals to follow.
        target: detachedView.app && detachedView.app.model && typeof detachedView.app.model.detachedChanged === "function"
            ? detachedView.app.model : null
        ignoreUnknownSignals: true
        function onDetachedChanged() { detachedView.refresh() }
    }
    onIsKeyChanged: report(isKey)
    Component.onCompleted: {
        report(isKey)
        // A window whose session is not detached has nothing to show.
        if (!session && !ZR.snapshot)
            Qt.callLater(detachedView.closeRequested)
    }

    AppBackground { anchors.fill: parent }
    Loader {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 14
        active: !!detachedView.session
        sourceComponent: SessionView {
            id: sessionPane
            objectName: "sessionView"
            session: detachedView.session
            sessionID: detachedView.sessionID
            project: detachedView.project
            detached: true
            app: detachedView.app
            sessionCommands: detachedView.sessionCommands
            isKey: detachedView.isKey
            chrome: detachedView.chrome
            composer: detachedView.composer !== null ? detachedView.composer : paneComposer
            Component {
                id: paneComposer
                PaneComposer { pane: sessionPane; app: detachedView.app ? detachedView.app.model : null }
            }
        }
    }
    Text {
        objectName: "closedNote"
        anchors.centerIn: parent
        visible: !detachedView.session
        text: "Esta conversa foi fechada."
        font: BrandFont.font(13)
        color: ZR.inkMuted
    }
    OverlayLayer { anchors.fill: parent }
}
