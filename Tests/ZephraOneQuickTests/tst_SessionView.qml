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

    // The application object as the windows give it to their panes.
    QtObject {
        id: appModel
        property string project: "/home/ana/loja"
        property var sessionTitles: ({ s1: "Corrigir o teste", s2: "" })
    }
    QtObject {
        id: stubApp
        property var model: appModel
        property var calls: []
        property var kept: ({})
        function stopSession(session) { calls.push("stop") }
        function cyclePermissionMode(session) { calls.push("cycle") }
        function newSession() { calls.push("newSession") }
        function draft(id) { return kept[id] }
        function keep(id, text, attachments) { kept[id] = { text: text, attachments: attachments } }
    }
    QtObject {
        id: menu
        property var actions: null
    }
    Component {
        id: appPaneComponent
        SessionView {
            id: appPane
            anchors.fill: parent
            session: stub
            app: stubApp
            sessionCommands: menu
            project: "/home/ana/loja"
            composer: PaneComposer { pane: appPane }
        }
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
            stubApp.calls = []
            stubApp.kept = {}
            menu.actions = null
            appModel.project = "/home/ana/loja"
            appModel.sessionTitles = { s1: "Corrigir o teste", s2: "" }
        }

        // The header's title: the stored title, else "Nova sessão" for a
        // session of the open project, else none.
        function test_theTitleFollowsTheStoredSessions_data() {
            return [
                { tag: "a stored title", id: "s1", project: "/home/ana/loja", title: "Corrigir o teste" },
                { tag: "a stored title in another project", id: "s1", project: "/home/ana/outra", title: "Corrigir o teste" },
                { tag: "an empty stored title", id: "s2", project: "/home/ana/loja", title: "Nova sessão" },
                { tag: "not stored yet", id: "", project: "/home/ana/loja/", title: "Nova sessão" },
                { tag: "another project", id: "s3", project: "/home/ana/outra", title: "" },
                { tag: "no open project", id: "s3", project: "/home/ana/loja", title: "", open: "" },
            ]
        }
        function test_theTitleFollowsTheStoredSessions(data) {
            if (data.open !== undefined)
                appModel.project = data.open
            const pane = createTemporaryObject(appPaneComponent, root, { sessionID: data.id, project: data.project })
            compare(pane.title, data.title)
            compare(findChild(pane, "headerPills").parent.title, data.title)
        }

        function test_aRenamedSessionRetitlesTheHeader() {
            const pane = createTemporaryObject(appPaneComponent, root, { sessionID: "s2" })
            compare(pane.title, "Nova sessão")
            appModel.sessionTitles = { s1: "Corrigir o teste", s2: "Renomeada" }
            compare(pane.title, "Renomeada")
        }

        // The menu acts on this pane's session only while its window is in front.
        function test_theMenuActsOnThePaneWhileItsWindowIsInFront() {
            const pane = createTemporaryObject(appPaneComponent, root, { sessionID: "s1" })
            verify(menu.actions !== null)
            menu.actions.stop()
            menu.actions.cycleMode()
            compare(stubApp.calls, ["stop", "cycle"])
            pane.isKey = false
            compare(menu.actions, null)
            pane.isKey = true
            verify(menu.actions !== null)
            pane.destroy()
            tryVerify(() => menu.actions === null)
        }

        // The approval card takes the keyboard; once it has gone, "Focar no
        // campo de mensagem" gives it back to the message field.
        function test_focusComposerReachesTheFieldAfterACardHadTheFocus() {
            const pane = createTemporaryObject(appPaneComponent, root, { sessionID: "s1" })
            const composer = () => findChild(pane, "composerField")
            stub.pendingApproval = { id: "r1", tool: "Bash", detail: "ls", reason: "", sessionRule: "" }
            tryVerify(() => findChild(pane, "allow") !== null && findChild(pane, "allow").visible)
            findChild(pane, "allow").forceActiveFocus()
            verify(!composer().activeFocus)
            stub.pendingApproval = null
            tryVerify(() => findChild(pane, "allow") === null)
            menu.actions.focusComposer()
            tryVerify(() => composer().activeFocus)
        }

        function test_newWithoutAHandlerAsksTheApp() {
            const pane = createTemporaryObject(appPaneComponent, root, { sessionID: "s1" })
            pane.draftText = "/new"
            pane.send()
            compare(stubApp.calls, ["newSession"])
        }

        // A draft left in one pane comes back in the next pane of that session.
        function test_theAppKeepsTheDraftBetweenPanes() {
            const first = createTemporaryObject(appPaneComponent, root, { sessionID: "s1" })
            first.draftText = "meio escrito"
            first.draftAttachments = ["a.c"]
            first.destroy()
            tryVerify(() => stubApp.kept.s1 !== undefined)
            const second = createTemporaryObject(appPaneComponent, root, { sessionID: "s1" })
            compare(second.draftText, "meio escrito")
            compare(second.draftAttachments, ["a.c"])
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
