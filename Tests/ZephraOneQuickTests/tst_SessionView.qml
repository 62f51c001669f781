import QtQuick
import QtTest
import Zephra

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
    }
}
