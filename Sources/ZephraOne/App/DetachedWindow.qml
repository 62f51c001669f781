import QtQuick
import Zephra

// A session in a window of its own. It reports its session to the services
// hub while it is the key window, shows "Esta conversa foi fechada." once
// the session is gone, closes itself when opened for a session that is not
// detached, and closes the session when the window goes.
ZRTitleBarWindow {
    id: window
    // The application object: `detachedSession(id)`, `detachedProject(id)`,
    // `closeDetached(id)`, `services`, `model` (its `detachedChanged`).
    property var app: null
    property string sessionID
    property Component composer: null
    property var session: app ? app.detachedSession(sessionID) : null

    width: 820
    height: 760
    minimumWidth: 560
    minimumHeight: 480
    title: "Conversa"

    function refresh() { session = app ? app.detachedSession(sessionID) : null }
    function report(focused) {
        if (app && app.services)
            app.services.report("detached-session-" + sessionID, focused ? sessionID : "")
    }

    Connections {
        target: window.app ? window.app.model : null
        ignoreUnknownSignals: true
        function onDetachedChanged() { window.refresh() }
    }
    onActiveChanged: report(active)
    Component.onCompleted: {
        report(active)
        // A window whose session is not detached has nothing to show.
        if (!session)
            Qt.callLater(window.close)
    }
    onClosing: {
        report(false)
        if (app)
            app.closeDetached(sessionID)
    }

    AppBackground { anchors.fill: parent }
    Loader {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 14
        active: !!window.session
        sourceComponent: SessionView {
            id: sessionPane
            session: window.session
            sessionID: window.sessionID
            project: window.app ? window.app.detachedProject(window.sessionID) : ""
            detached: true
            composer: window.composer !== null ? window.composer : paneComposer
            Component {
                id: paneComposer
                PaneComposer { pane: sessionPane; app: window.app ? window.app.model : null }
            }
        }
    }
    Text {
        anchors.centerIn: parent
        visible: !window.session
        text: "Esta conversa foi fechada."
        font: BrandFont.font(13)
        color: ZR.inkMuted
    }
    OverlayLayer { anchors.fill: parent }
}
