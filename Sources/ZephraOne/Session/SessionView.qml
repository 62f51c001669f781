import QtQuick
import Zephra
import ZephraServices

// The code-session pane: the header, the transcript, the pending approval or
// question card and the composer. Keeps the composer's draft until the
// session has taken the prompt, and offers the session menu its actions
// while its window is in front.
FocusScope {
    id: pane
    // The application object (`App`, or a stand-in), optional: the menu's
    // `stopSession(session)` and `cyclePermissionMode(session)`, the stored
    // titles (`model.sessionTitles`, `model.project`), the kept drafts
    // (`draft`, `keep`) and `newSession()` for "/new".
    property var app: null
    // The session menu's commands (`actions`): given this pane's actions
    // while `isKey` (its window is in front) and a session shows.
    property var sessionCommands: null
    property bool isKey: true
    // The window's title-bar geometry for the header (see SessionHeader).
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    property real titleBarLeading: 0
    property real titleBarTrailing: 4
    // The session view model (see TranscriptView for what the transcript
    // reads); `pendingApproval`, `pendingQuestion`, `resolveApproval(allow,
    // scope)`, `answerQuestion(answers)`, `submit(text)` → taken,
    // `makeCheckpointsModel()`, `changeMode(mode)`.
    property var session: null
    property string sessionID
    // The stored session's title; else "Nova sessão" for a session of the
    // open project; else none.
    property string title: {
        const model = app ? app.model : null
        if (!model)
            return ""
        const stored = sessionID !== "" && model.sessionTitles ? model.sessionTitles[sessionID] : undefined
        if (stored)
            return stored
        return !!model.project && sameFolder(model.project, project) ? "Nova sessão" : ""
    }
    // What keeps unsent drafts per session id: draft(id) → {text,
    // attachments}, keep(id, text, attachments). Optional.
    property var drafts: app && typeof app.draft === "function" ? app : null
    // What "/new" asks for a new session; absent: the app's newSession().
    property var newSession: null
    // The composer the window puts under the cards; it reads and writes
    // `pane.draftText` and `pane.draftAttachments` and calls `pane.send()`.
    property Component composer: null
    // The session's project folder (the inspector reads its repository).
    property string project
    // An inspector model an enclosing view supplies instead of the pane's own.
    property var inspectorPreview: null
    // A fixture's side columns: {inspector: (see PanelPreviews.inspector),
    // terminal: (see PanelPreviews.terminalTabs), showTerminal: bool}.
    property var preview: null
    property var previewTabs: null
    onPreviewChanged: {
        if (!preview)
            return
        if (preview.inspector)
            inspectorPreview = PanelPreviews.inspector(preview.inspector)
        if (preview.terminal)
            previewTabs = PanelPreviews.terminalTabs(preview.terminal)
        SessionPanes.showTerminalPane = !!preview.showTerminal
    }
    // In a detached window the inspector cannot open the settings.
    property bool detached: false
    // The window's content is wide enough for the side columns.
    property bool wideWindow: pane.Window.window ? pane.Window.window.width >= 1100 : false

    property string draftText: ""
    property var draftAttachments: []
    property bool showTodos: false
    property bool showCheckpoints: false
    property bool confirmBypass: false
    property bool terminalExpanded: false
    // The pane's own inspector, made when the pane first comes on screen.
    property var inspector: null

    // The session's terminal tabs; every terminal feature is off without them.
    readonly property var terminalTabs: previewTabs ? previewTabs : session && session.terminal ? session.terminal : null
    readonly property var shownInspector: inspectorPreview ? inspectorPreview : inspector
    readonly property var layout: SessionPanes.layout(columns.width, wideWindow,
        SessionPanes.showCards && !!shownInspector,
        SessionPanes.showTerminalPane && !terminalExpanded && !!terminalTabs, SessionPanes.terminalWidth)
    readonly property bool cardsShown: wideWindow && layout.cardsShown && !!shownInspector
    readonly property bool terminalBeside: wideWindow && layout.terminalBeside && !!terminalTabs
    readonly property bool terminalCovers: !!terminalTabs && SessionPanes.showTerminalPane
        && (!layout.terminalBeside || terminalExpanded)

    readonly property var approval: session ? session.pendingApproval : null
    readonly property var question: session ? session.pendingQuestion : null
    readonly property bool questionIsForm: !!question && (question.questions || []).length > 0 && !!question.questions[0].form

    function sameFolder(a, b) {
        const strip = path => path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path
        return strip(a) === strip(b)
    }

    // The prompt of a draft: its trimmed text, then the attached paths as
    // mentions after a blank line.
    function composedPrompt(text, paths) {
        const trimmed = text.trim()
        if (!paths || paths.length === 0)
            return trimmed
        const mentions = paths.map(p => /\s/.test(p) ? "@\"" + p + "\"" : "@" + p).join(" ")
        return trimmed === "" ? mentions : trimmed + "\n\n" + mentions
    }

    // Submits the draft; the draft is cleared only once the prompt is taken,
    // so a closed session or a failed send never loses the text.
    function send() {
        const prompt = composedPrompt(draftText, draftAttachments)
        if (prompt === "/new") {
            if (typeof newSession === "function")
                newSession()
            else if (app && typeof app.newSession === "function")
                app.newSession()
            clearDraft()
            return
        }
        if (!session || prompt === "")
            return
        const taken = session.submit(prompt)
        if (taken === undefined || taken === true)
            clearDraft()
    }
    function clearDraft() {
        draftText = ""
        draftAttachments = []
    }
    function restoreDraft(id) {
        if (!id || draftText !== "" || draftAttachments.length > 0 || !drafts)
            return
        const stored = drafts.draft(id)
        if (stored) {
            draftText = stored.text || ""
            draftAttachments = stored.attachments || []
        }
    }
    function openCheckpoints() {
        if (session && !session.isRunning)
            showCheckpoints = true
    }
    // The composer's field takes the keyboard, also after a card that had
    // it has gone.
    function focusComposer() {
        const composer = composerLoader.item
        if (composer && composer.focused !== undefined) {
            composer.focused = false
            composer.focused = true
        } else {
            pane.forceActiveFocus()
        }
    }

    SessionActions {
        id: actions
        isRunning: !!pane.session && !!pane.session.isRunning
        onStopRequested: if (pane.app && pane.session) pane.app.stopSession(pane.session)
        onCycleModeRequested: if (pane.app && pane.session) pane.app.cyclePermissionMode(pane.session)
        onFocusComposerRequested: pane.focusComposer()
        onShowCheckpointsRequested: pane.openCheckpoints()
    }
    readonly property bool publishesActions: !!sessionCommands && isKey && !!session
    function publishActions() {
        if (!sessionCommands)
            return
        if (publishesActions)
            sessionCommands.actions = actions
        else if (sessionCommands.actions === actions)
            sessionCommands.actions = null
    }
    onPublishesActionsChanged: publishActions()

    Component.onCompleted: {
        publishActions()
        onScreen = true
        restoreDraft(sessionID)
        tabCount.last = tabCount.count
        runsWatch.lastRuns = terminalTabs && terminalTabs.runs !== undefined ? terminalTabs.runs : 0
        countingTerminalWork = true
        if (!ZR.snapshot && !inspector && session) {
            inspector = SessionPanes.makeInspector(session, project, pane)
            if (inspector)
                inspector.setActive(pane.Window.active)
        }
    }
    // An id given while the pane is still being made waits for the pane's
    // first appearance: the composer's own empty draft would overwrite it.
    property bool onScreen: false
    onSessionIDChanged: if (onScreen) restoreDraft(sessionID)
    Component.onDestruction: {
        if (sessionCommands && sessionCommands.actions === actions)
            sessionCommands.actions = null
        if (sessionID !== "" && drafts)
            drafts.keep(sessionID, draftText, draftAttachments)
        if (inspector)
            inspector.stop()
    }
    Window.onActiveChanged: if (inspector) inspector.setActive(pane.Window.active)

    // The pane's own inspector reads the repository only while its column shows.
    onCardsShownChanged: {
        if (inspector && shownInspector === inspector) {
            if (cardsShown)
                inspector.start()
            else
                inspector.stop()
        }
    }
    onInspectorChanged: if (inspector && cardsShown && shownInspector === inspector) inspector.start()

    // The terminal shows itself when the agent opens a tab or runs a command
    // in one, in a wide window; the tabs and commands the pane finds when it
    // comes on screen are where it starts counting.
    property bool countingTerminalWork: false
    TerminalPanelModel {
        id: tabCount
        tabs: pane.terminalTabs
        property int last: 0
        onCountChanged: {
            if (pane.countingTerminalWork && count > last && pane.wideWindow)
                SessionPanes.showTerminalPane = true
            last = count
        }
    }
    Connections {
        id: runsWatch
        target: pane.terminalTabs
        ignoreUnknownSignals: true
        property int lastRuns: 0
        function onRunsChanged() {
            const runs = pane.terminalTabs.runs
            if (pane.countingTerminalWork && runs > lastRuns && pane.wideWindow)
                SessionPanes.showTerminalPane = true
            lastRuns = runs
        }
    }
    Connections {
        target: SessionPanes
        function onShowTerminalPaneChanged() { if (!SessionPanes.showTerminalPane) pane.terminalExpanded = false }
    }
    // The session's announcements, for the screen reader.
    LiveAnnouncement { session: pane.session }
    Shortcut {
        sequence: "Ctrl+`"
        enabled: !!pane.terminalTabs
        onActivated: SessionPanes.showTerminalPane = !SessionPanes.showTerminalPane
    }

    onConfirmBypassChanged: {
        if (!confirmBypass)
            return
        confirmBypass = false
        Bridge.confirm("Ignorar todas as permissões?",
            "O agente vai executar comandos e alterar arquivos sem perguntar. Só faça isso em um projeto em que você confia totalmente, de preferência num ambiente descartável.",
            "Ignorar", true, () => pane.session.changeMode("bypassPermissions"))
    }

    Column {
        anchors.fill: parent
        spacing: 6

        SessionHeader {
            id: header
            width: parent.width
            session: pane.session
            title: pane.title
            chrome: pane.chrome
            detached: pane.detached
            titleBarLeading: pane.titleBarLeading
            trailingInset: Math.max(4, pane.titleBarTrailing)
            showTodos: pane.showTodos
            onShowTodosChanged: pane.showTodos = showTodos
            panes: pane.terminalTabs ? { cards: pane.wideWindow ? SessionPanes.showCards : null,
                                         terminal: SessionPanes.showTerminalPane } : null
            onPaneToggled: (which, on) => {
                if (which === "cards")
                    SessionPanes.showCards = on
                else
                    SessionPanes.showTerminalPane = on
            }
        }

        Row {
            id: columns
            width: parent.width
            height: parent.height - header.height - 6

            Column {
                id: conversation
                width: columns.width - (pane.cardsShown ? 295 : 0)
                       - (pane.terminalBeside ? terminalColumn.width : 0)
                height: parent.height
                spacing: 12

                TranscriptView {
                    id: transcript
                    width: parent.width
                    height: parent.height - cards.height - composerLoader.height - 24
                    session: pane.session
                }
                Column {
                    id: cards
                    width: Math.min(780, parent.width - 8)
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    CardSlot {
                        active: !!pane.approval
                        key: pane.approval ? pane.approval.id : ""
                        sourceComponent: ApprovalSheet {
                            width: cards.width
                            request: pane.approval
                            inline: true
                            decide: allow => pane.session.resolveApproval(allow, "once")
                            allowForSession: pane.approval && pane.approval.sessionRule ? () => pane.session.resolveApproval(true, "session") : null
                            allowAlways: pane.approval && pane.approval.sessionRule ? () => pane.session.resolveApproval(true, "always") : null
                        }
                    }
                    CardSlot {
                        active: !!pane.question
                        key: pane.question ? pane.question.id : ""
                        sourceComponent: pane.questionIsForm ? formCard : questionCard
                    }
                }
                Loader {
                    id: composerLoader
                    width: Math.min(780, parent.width - 8)
                    anchors.horizontalCenter: parent.horizontalCenter
                    sourceComponent: pane.composer
                }
            }

            // The inspector column: a rule, then the cards.
            Item {
                id: cardsColumn
                objectName: "cardsColumn"
                visible: pane.cardsShown
                width: visible ? 295 : 0
                height: parent.height
                Rectangle { x: 14; width: 1; height: parent.height; color: ZR.border }
                SessionInspector {
                    x: 15
                    width: 280
                    height: parent.height
                    model: pane.cardsShown ? pane.shownInspector : null
                    detached: pane.detached
                    onOpenSettings: which => { if (typeof App !== "undefined") App.openSettings(which) }
                }
            }
            // The terminal beside the conversation, its width dragged by the divider.
            Row {
                id: terminalColumn
                objectName: "terminalColumn"
                visible: pane.terminalBeside
                height: parent.height
                PaneDivider {
                    id: divider
                    height: parent.height
                    minimum: 360
                    maximum: pane.layout.terminalRoom
                    paneWidth: SessionPanes.terminalWidth
                    onPaneWidthChanged: SessionPanes.terminalWidth = paneWidth
                    // A drag writes the width itself; afterwards follow the shared preference again.
                    onStartChanged: if (isNaN(start)) paneWidth = Qt.binding(() => SessionPanes.terminalWidth)
                }
                TerminalPanel {
                    width: pane.layout.terminalShownWidth
                    height: parent.height
                    tabs: pane.terminalBeside ? pane.terminalTabs : null
                    expanded: false
                    toggleExpanded: () => pane.terminalExpanded = true
                }
            }
        }
    }

    // The terminal over the conversation: in a narrow window, or when expanded.
    Loader {
        objectName: "coveringTerminal"
        active: pane.terminalCovers
        x: 0
        y: header.height + 6
        width: conversation.width
        height: columns.height
        sourceComponent: Item {
            TerminalPanel {
                anchors.fill: parent
                tabs: pane.terminalTabs
                expanded: true
                toggleExpanded: pane.layout.terminalCanSitBeside ? () => pane.terminalExpanded = false : null
            }
            Rectangle { width: 1; height: parent.height; color: ZR.border }
        }
    }

    // A card above the composer; a new request (a new id) builds a new card
    // that rises from the bottom and fades in.
    component CardSlot: Loader {
        id: slot
        property string key
        width: parent ? parent.width : 0
        visible: active
        transform: Translate { id: shift }
        onKeyChanged: if (active) { active = false; active = Qt.binding(() => slot.key !== "") }
        onLoaded: if (!ZR.snapshot) arrive.restart()
        ParallelAnimation {
            id: arrive
            NumberAnimation { target: slot; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
            NumberAnimation { target: shift; property: "y"; from: ZR.reduceMotion ? 0 : 24; to: 0; duration: ZR.reduceMotion ? 200 : 320; easing.type: Easing.OutCubic }
        }
    }

    Component {
        id: questionCard
        QuestionCard { width: cards.width; request: pane.question; answer: answers => pane.session.answerQuestion(answers) }
    }
    Component {
        id: formCard
        FormCard { width: cards.width; request: pane.question; answer: answers => pane.session.answerQuestion(answers) }
    }

    // The restore-points sheet over the pane, with a fresh model each time.
    Rectangle {
        anchors.fill: parent
        visible: pane.showCheckpoints
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Loader {
            anchors.centerIn: parent
            active: pane.showCheckpoints
            sourceComponent: CheckpointsSheet {
                model: pane.session.makeCheckpointsModel()
                onDismiss: pane.showCheckpoints = false
            }
        }
    }
}
