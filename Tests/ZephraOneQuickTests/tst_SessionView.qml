import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 1000
    height: 700

    QtObject {
        id: stub
        property var rows: []
        property bool isRunning: false
        property var pendingApproval: null
        property var pendingQuestion: null
        property bool accepts: true
        property var submitted: []
        property var resolved: []
        property var answered: []
        function submit(text) {
            if (!accepts)
                return false
            submitted.push(text)
            return true
        }
        function resolveApproval(allow, scope) { resolved.push([allow, scope]) }
        function answerQuestion(answers) { answered.push(answers) }
    }

    QtObject {
        id: draftStore
        property var stored: ({})
        function draft(id) { return stored[id] }
        function keep(id, text, attachments) { stored[id] = { text: text, attachments: attachments } }
    }

    QtObject {
        id: terminalStub
        property var rows: []
        property bool isRunning: false
        property var pendingApproval: null
        property var pendingQuestion: null
        property var terminal: PanelPreviews.terminalTabs({ active: 1, tabs: [{ id: 1, history: "$ ls\n", state: "idle" }] })
        function submit(text) { return true }
    }

    QtObject {
        id: runsStub
        property var rows: []
        property bool isRunning: false
        property var pendingApproval: null
        property var pendingQuestion: null
        property var terminal: QtObject { property int runs: 2 }
        function submit(text) { return true }
    }

    Component {
        id: columnsComponent
        SessionView {
            anchors.fill: parent
            session: terminalStub
            inspectorPreview: PanelPreviews.inspector({ project: "/tmp/projeto", model: "claude-sonnet-5-5" })
        }
    }

    Component {
        id: paneComponent
        SessionView { anchors.fill: parent; session: stub; drafts: draftStore }
    }

    TestCase {
        name: "SessionView"
        when: windowShown

        function init() {
            stub.accepts = true
            stub.submitted = []
            stub.resolved = []
            stub.answered = []
            stub.pendingApproval = null
            stub.pendingQuestion = null
            draftStore.stored = {}
        }

        function test_theDraftStaysUntilThePromptIsTaken() {
            const pane = createTemporaryObject(paneComponent, root)
            pane.draftText = "  corrija o teste  "
            pane.draftAttachments = ["src/a file.c"]
            stub.accepts = false // a closed session, a failed send
            pane.send()
            compare(pane.draftText, "  corrija o teste  ")
            compare(pane.draftAttachments, ["src/a file.c"])
            stub.accepts = true
            pane.send()
            compare(stub.submitted, ["corrija o teste\n\n@\"src/a file.c\""])
            compare(pane.draftText, "")
            compare(pane.draftAttachments, [])
        }

        function test_newStartsASessionAndSendsNothing() {
            let started = 0
            const pane = createTemporaryObject(paneComponent, root, { newSession: () => started++ })
            pane.draftText = " /new\n"
            pane.send()
            compare(started, 1)
            compare(stub.submitted, [])
            compare(pane.draftText, "")
        }

        function test_aStoredDraftFillsOnlyAnEmptyComposer() {
            draftStore.stored = { s1: { text: "guardado", attachments: [] }, s2: { text: "outro", attachments: ["x"] } }
            const pane = createTemporaryObject(paneComponent, root, { sessionID: "s1" })
            compare(pane.draftText, "guardado")
            pane.sessionID = "s2" // the composer holds text: it wins
            compare(pane.draftText, "guardado")
            pane.clearDraft()
            pane.sessionID = ""
            pane.sessionID = "s2"
            compare(pane.draftText, "outro")
        }

        function test_cardsAnswerThroughTheSession() {
            const pane = createTemporaryObject(paneComponent, root)
            stub.pendingApproval = { id: "r1", tool: "Bash", detail: "ls", reason: "", sessionRule: "Bash(ls)" }
            const allow = findChild(pane, "allow")
            tryVerify(() => allow !== null && allow.visible)
            mouseClick(allow)
            compare(stub.resolved, [[true, "once"]])
            stub.pendingApproval = null
            stub.pendingQuestion = { id: "q1", questions: [{ question: "Qual?", options: [{ label: "A" }, { label: "B" }] }] }
            tryVerify(() => findChild(pane, "option1") !== null)
            mouseClick(findChild(pane, "option1"))
            mouseClick(findChild(pane, "primary"))
            compare(stub.answered, [{ "Qual?": "B" }])
        }

        function columnsOf(pane) {
            return { cards: findChild(pane, "cardsColumn"), beside: findChild(pane, "terminalColumn"),
                     covering: findChild(pane, "coveringTerminal") }
        }

        // Which side columns a pane of a given width shows, with both wanted.
        function test_theColumnsFollowTheRoom_data() {
            return [
                { tag: "narrow window", width: 1000, wide: false, cards: false, beside: false, covering: true },
                { tag: "room for both", width: 1800, wide: true, cards: true, beside: true, covering: false },
                { tag: "room for one: the terminal wins", width: 1000, wide: true, cards: false, beside: true, covering: false },
                { tag: "no room for the terminal", width: 760, wide: true, cards: true, beside: false, covering: true },
            ]
        }
        function test_theColumnsFollowTheRoom(data) {
            SessionPanes.showCards = true
            SessionPanes.showTerminalPane = true
            root.width = data.width
            const pane = createTemporaryObject(columnsComponent, root, { wideWindow: data.wide })
            waitForRendering(pane)
            const columns = columnsOf(pane)
            compare(columns.cards.visible, data.cards)
            compare(columns.beside.visible, data.beside)
            compare(columns.covering.active, data.covering)
            root.width = 1000
        }

        function test_theTerminalExpandsAndComesBackBeside() {
            SessionPanes.showCards = false
            SessionPanes.showTerminalPane = true
            root.width = 1800
            const pane = createTemporaryObject(columnsComponent, root, { wideWindow: true })
            const columns = columnsOf(pane)
            verify(columns.beside.visible)
            pane.terminalExpanded = true
            verify(!columns.beside.visible)
            verify(columns.covering.active)
            // Hiding the terminal while expanded brings it back beside next time.
            keyClick(Qt.Key_QuoteLeft, Qt.ControlModifier)
            compare(SessionPanes.showTerminalPane, false)
            compare(pane.terminalExpanded, false)
            verify(!columns.covering.active)
            keyClick(Qt.Key_QuoteLeft, Qt.ControlModifier)
            verify(columns.beside.visible)
            root.width = 1000
        }

        function test_aSessionWithoutTabsHasNoTerminalOrToggles() {
            SessionPanes.showTerminalPane = true
            const pane = createTemporaryObject(paneComponent, root, { wideWindow: true })
            const columns = columnsOf(pane)
            verify(!columns.beside.visible)
            verify(!columns.covering.active)
            compare(pane.terminalTabs, null)
            keyClick(Qt.Key_QuoteLeft, Qt.ControlModifier)
            compare(SessionPanes.showTerminalPane, true)
        }

        // The terminal shows itself for what the agent does after the pane
        // came on screen, not for the tabs and commands it found there.
        function test_theTerminalRevealsItselfForNewWorkOnly() {
            SessionPanes.showTerminalPane = false
            root.width = 1800
            const pane = createTemporaryObject(columnsComponent, root, { wideWindow: true })
            waitForRendering(pane)
            compare(SessionPanes.showTerminalPane, false)
            const other = createTemporaryObject(paneComponent, root, { session: runsStub, wideWindow: true })
            compare(SessionPanes.showTerminalPane, false)
            runsStub.terminal.runs = 3
            compare(SessionPanes.showTerminalPane, true)
            root.width = 1000
        }
    }
}
