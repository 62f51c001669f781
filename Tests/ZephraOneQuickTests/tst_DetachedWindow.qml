import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 900
    height: 700

    QtObject {
        id: session
        property var rows: []
        property bool isRunning: true
        property var pendingApproval: null
        property var pendingQuestion: null
        function submit(text) { return true }
    }
    QtObject {
        id: hub
        property var reports: []
        function report(window, focused) { reports.push([window, focused]) }
    }
    QtObject {
        id: appModel
        property string project: "/home/ana/loja"
        property var sessionTitles: ({ s1: "Corrigir o teste" })
        signal detachedChanged()
    }
    QtObject {
        id: stubApp
        property var model: appModel
        property var services: hub
        property var open: ({ s1: session })
        property var calls: []
        function detachedSession(id) { return open[id] || null }
        function detachedProject(id) { return open[id] ? "/home/ana/outra" : "" }
        function closeDetached(id) { calls.push("close:" + id) }
        function newSession() { calls.push("newSession") }
        function stopSession(s) { calls.push("stop") }
        function cyclePermissionMode(s) { calls.push("cycle") }
    }
    QtObject {
        id: menu
        property var actions: null
    }
    Component {
        id: windowContent
        DetachedWindow { anchors.fill: parent; app: stubApp; sessionCommands: menu }
    }

    TestCase {
        name: "DetachedWindow"
        when: windowShown

        function init() {
            hub.reports = []
            stubApp.calls = []
            stubApp.open = { s1: session }
            menu.actions = null
        }

        function test_theSessionShowsWithItsTitleBesideTheWindowButtons() {
            const content = createTemporaryObject(windowContent, root, { sessionID: "s1" })
            const pane = findChild(content, "sessionView")
            verify(pane !== null)
            compare(pane.title, "Corrigir o teste")
            compare(pane.project, "/home/ana/outra")
            const pills = findChild(pane, "headerPills")
            compare(pills.parent.leadingInset, 72 + 11 - 20)
        }

        // The menu's shortcuts act on this window's session while it is in
        // front, and "/new" asks the app for a new session.
        function test_theMenuReachesTheSessionWhileTheWindowIsInFront() {
            const content = createTemporaryObject(windowContent, root, { sessionID: "s1" })
            compare(menu.actions, null)
            content.isKey = true
            verify(menu.actions !== null)
            menu.actions.stop()
            const pane = findChild(content, "sessionView")
            pane.draftText = "/new"
            pane.send()
            compare(stubApp.calls, ["stop", "newSession"])
            content.isKey = false
            compare(menu.actions, null)
        }

        function test_itReportsItsSessionOnlyWhileInFront() {
            const content = createTemporaryObject(windowContent, root, { sessionID: "s1" })
            content.isKey = true
            content.isKey = false
            compare(hub.reports, [["detached-session-s1", ""], ["detached-session-s1", "s1"], ["detached-session-s1", ""]])
        }

        function test_aSessionThatIsNotDetachedClosesTheWindow() {
            let asked = 0
            const content = createTemporaryObject(windowContent, root, { sessionID: "s9" })
            content.closeRequested.connect(() => asked++)
            tryVerify(() => asked === 1)
            verify(findChild(content, "closedNote").visible)
        }

        function test_aClosedSessionLeavesTheNoteAndClosingEndsIt() {
            const content = createTemporaryObject(windowContent, root, { sessionID: "s1" })
            stubApp.open = {}
            appModel.detachedChanged()
            verify(findChild(content, "closedNote").visible)
            content.windowClosed()
            compare(stubApp.calls, ["close:s1"])
            compare(hub.reports[hub.reports.length - 1], ["detached-session-s1", ""])
        }
    }
}
