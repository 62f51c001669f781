import QtQuick
import Zephra
import ZephraServices

// Code mode: the session sidebar and, beside it, the current session, the
// reason it could not start, or quiet dots while it starts; and the sheet
// of an approval a session needs before it can start.
Item {
    id: view
    // The application object (`App`, or a stand-in): `answer…`, `newSession()`,
    // `openSettings(pane)`, `startupApproval`.
    property var app: null
    // The app model: `session`, `currentSessionID`, `startError`.
    property var model: app ? app.model : null
    property bool sidebarCollapsed: false
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    // The session sidebar; absent: an empty column.
    property Component sidebar: null
    // The composer under the session; absent: a one-line prompt field.
    property Component composer: null
    // The session menu's commands (`actions`), given the session pane's
    // actions while the window is in front and shows a session.
    property var sessionCommands: null
    property bool isKey: true
    // How far the session header keeps clear of the window's right edge
    // (the menu row there).
    property real titleBarTrailing: 0

    readonly property var session: model ? model.session : null
    readonly property string startError: model && model.startError ? model.startError : ""
    readonly property var startupApproval: app && app.startupApproval ? app.startupApproval : null
    // An approval of a session still starting in a window of its own.
    readonly property var detachingApproval: app && app.detachingApproval ? app.detachingApproval : null

    ZRSplitLayout {
        id: split
        anchors.fill: parent
        collapsed: view.sidebarCollapsed
        contentOwnsTitleBar: !!view.session
        chrome: view.chrome
        sidebar: view.sidebar
        content: Component {
            Item {
                // A new session object builds a new session view, so its
                // draft and panels start over.
                Loader {
                    id: sessionLoader
                    anchors.fill: parent
                    property var current: null
                    active: !!view.session
                    sourceComponent: sessionComponent
                    function rebuild() {
                        if (current === view.session)
                            return
                        current = view.session
                        active = false
                        active = Qt.binding(() => !!view.session)
                    }
                    Connections {
                        target: view
                        function onSessionChanged() { sessionLoader.rebuild() }
                    }
                    Component.onCompleted: current = view.session
                }
                StartFailure {
                    anchors.fill: parent
                    visible: !view.session && view.startError !== ""
                    message: view.startError
                    app: view.app
                }
                QuietDots {
                    anchors.centerIn: parent
                    visible: !view.session && view.startError === ""
                    color: ZR.link
                    size: 7
                }
            }
        }
    }

    Component {
        id: sessionComponent
        SessionView {
            id: sessionPane
            objectName: "sessionView"
            session: view.session
            project: view.model ? view.model.project : ""
            sessionID: view.model && view.model.currentSessionID ? view.model.currentSessionID : ""
            app: view.app
            sessionCommands: view.sessionCommands
            isKey: view.isKey
            chrome: view.chrome
            titleBarLeading: split.titleBarLeading
            // The content column keeps 14 points from the window's right edge.
            titleBarTrailing: view.titleBarTrailing - 14
            composer: view.composer !== null ? view.composer : paneComposer
            Component {
                id: paneComposer
                PaneComposer { pane: sessionPane; app: view.model }
            }
        }
    }

    // Only the app model closes it: no Escape, no click outside.
    ModalSheet {
        shown: view.startupApproval !== null
        content: Component {
            ApprovalSheet {
                width: 520
                request: view.startupApproval || ({})
                inline: false
                decide: allow => view.app.resolveStartupApproval(allow)
            }
        }
    }
    ModalSheet {
        shown: view.startupApproval === null && view.detachingApproval !== null
        content: Component {
            ApprovalSheet {
                width: 520
                request: view.detachingApproval || ({})
                inline: false
                decide: allow => view.app.resolveDetachingApproval(allow)
            }
        }
    }
}
