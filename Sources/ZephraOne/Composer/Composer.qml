import QtQuick
import Zephra
import ZephraServices

// The code session's message entry: the queued prompts, the suggestion
// list, the glass card with attachments, the growing field and the toolbar,
// and the status row with the mode, model and context chips.
//
// `session` is the session view model (or a plain object in fixtures and
// tests): isRunning, pendingApproval, queued [{id, text}],
// unqueueMessage(id) → text or null, suggestions (lookUp(text, tag) and
// its signal answered(tag, text, rows)), modelName, effort,
// selectModelID(id), setEffortLevel(level), context, permissionMode,
// changeMode(mode), toolGroups, disabledToolGroups,
// setToolGroupEnabled(id, enabled), stopTurn().
FocusScope {
    id: composer
    property var session: null
    // The app model for the folder chip (see ComposerToolbar); optional.
    property var app: null
    // Where the model picker's list comes from: the app model whose stored
    // settings name the provider (the pane composer gives it), or, for
    // pictures and tests, a provider's raw text and the service's model list
    // (as the service sends it) named directly.
    property var settingsModel: null
    property string modelProvider: ""
    property var serviceModels: null
    // The draft, owned by the session pane: bind both ways.
    property string draft: ""
    property var attachments: []
    property bool showModelPicker: false
    property bool confirmBypass: false
    // The field holds the keyboard focus; setting it true moves the focus there.
    property bool focused: false
    // The pane's send and stop; send joins text and attachments itself.
    property var send: null
    property var stop: null
    // A fixed suggestion list to draw (pictures and previews).
    property var preview: null
    // A panel shown open from the start, for pictures: "mode", "attach",
    // "folder" or "tools".
    property string previewPanel: ""
    // Own state.
    property var suggestions: []
    property int selected: 0
    property bool fromSkillButton: false
    property QtObject dictation: ComposerDictation {}

    readonly property var shownSuggestions: preview && preview.length > 0 ? preview : suggestions
    readonly property bool listOpen: shownSuggestions.length > 0
    readonly property var queued: session && session.queued ? session.queued : []
    readonly property bool approvalPending: !!session && !!session.pendingApproval
    readonly property var choice: ({
        current: session && session.modelName ? session.modelName : "",
        effort: session && session.effort ? session.effort : "",
        // Only an id the picker offered goes on to the session.
        select: id => { if (session && typeof session.selectModelID === "function" && picker.offers(id)) session.selectModelID(id) },
        setEffort: level => { if (session && typeof session.setEffortLevel === "function") session.setEffortLevel(level || "") }
    })
    property bool shown: false
    readonly property alias modelPicker: picker

    ModelPickerFeed {
        id: picker
        appModel: composer.settingsModel
        // The signed-in account's list; pictures and view tests have none.
        account: ViewEnvironment.account
        provider: composer.modelProvider
        serviceModels: composer.serviceModels && typeof composer.serviceModels === "object"
            ? JSON.stringify(composer.serviceModels) : composer.serviceModels
        current: composer.choice.current
        effort: composer.choice.effort
    }

    implicitHeight: stack.implicitHeight
    height: implicitHeight
    width: parent ? parent.width : 640

    Component.onCompleted: shown = true
    Component.onDestruction: if (dictation) dictation.stopListening()

    // MARK: Operations

    function sendDraft() {
        if (dictation)
            dictation.stopListening()
        if (typeof send === "function")
            send()
    }
    function stopTurn() {
        if (typeof stop === "function")
            stop()
        else if (session && typeof session.stopTurn === "function")
            session.stopTurn()
    }
    // Looks up the list for the text; an answer is kept only while the
    // draft still is that text.
    function refresh(text) {
        if (!ComposerSupport.trigger(text)) {
            if (suggestions.length > 0)
                suggestions = []
            return
        }
        if (session && session.suggestions && typeof session.suggestions.lookUp === "function")
            session.suggestions.lookUp(text, "refresh")
    }
    function openSkills() {
        if (session && session.suggestions && typeof session.suggestions.lookUp === "function")
            session.suggestions.lookUp("/", "skills")
    }
    function answered(tag, text, rows) {
        if (tag === "skills") {
            suggestions = rows
            selected = 0
            fromSkillButton = true
            focused = true
            field.forceActiveFocus()
        } else if (tag === "refresh" && text === draft) {
            suggestions = rows
            selected = 0
        }
    }
    function choose(item) {
        if (item.kind === "command")
            setDraft(fromSkillButton ? ComposerSupport.insertCommand(item.value, draft) : ComposerSupport.applyCommand(item.value, draft))
        else
            setDraft(ComposerSupport.applyFile(item.value, draft))
        suggestions = []
    }
    function chooseSelected() {
        if (selected < 0 || selected >= suggestions.length)
            return false
        choose(suggestions[selected])
        return true
    }
    function move(step) {
        const count = suggestions.length
        if (count === 0)
            return false
        selected = (selected + step + count) % count
        return true
    }
    function closeSuggestions() {
        suggestions = []
        fromSkillButton = false
    }
    function unqueue(id) {
        if (!session || typeof session.unqueueMessage !== "function")
            return
        const text = session.unqueueMessage(id)
        if (text !== null && text !== undefined && draft === "")
            setDraft(text)
    }
    function removeAttachment(path) {
        attachments = (attachments || []).filter(p => p !== path)
    }
    function addFiles(urls) {
        const project = app && app.project ? String(app.project) : app && app.scratchDirectory ? String(app.scratchDirectory) : ""
        attachments = ComposerSupport.attach(attachments || [], urls, project)
    }
    function setDraft(text) {
        draft = text
        if (field.text !== text) {
            field.text = text
            field.cursorPosition = field.length
        }
    }
    // The field's key handling, in order; true when the key was used.
    function handleKey(event) {
        const isReturn = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (field.preeditText !== "")
            return false // an input method is composing: the key is its own
        if (isReturn && (event.modifiers & Qt.ControlModifier))
            return true // Ctrl+Return is the toolbar's shortcut, or the approval card's
        if (event.key === Qt.Key_Up)
            return move(-1)
        if (event.key === Qt.Key_Down)
            return move(1)
        if (event.key === Qt.Key_Tab)
            return chooseSelected()
        if (isReturn) {
            if (dictation && dictation.stopListeningOnReturn())
                return true
            if (chooseSelected())
                return true
            if (!ComposerSupport.isEmptyDraft(draft, attachments || []))
                sendDraft()
            return true
        }
        if (event.matches(StandardKey.Paste)) {
            const image = ComposerSupport.pastedImage()
            if (image === "")
                return false
            addFiles([image])
            return true
        }
        return false
    }

    onFocusedChanged: if (focused && !field.activeFocus) field.forceActiveFocus()

    onDraftChanged: {
        if (field.text !== draft) {
            field.text = draft
            field.cursorPosition = field.length
        }
        if (!shown)
            return
        fromSkillButton = false
        if (dictation)
            dictation.noticeTextEdit(draft)
        refresh(draft)
    }

    Connections {
        target: composer.session && composer.session.suggestions ? composer.session.suggestions : null
        ignoreUnknownSignals: true
        function onAnswered(tag, text, rows) { composer.answered(tag, text, rows) }
    }
    EscapeClaim {
        active: composer.suggestions.length > 0 && field.activeFocus
        onTriggered: composer.suggestions = []
    }

    // Pinned to the bottom: the lists and panels rise above it.
    Column {
        id: stack
        width: parent.width
        anchors.bottom: parent.bottom
        spacing: 6

        QueuedList {
            objectName: "queuedList"
            width: parent.width
            visible: composer.queued.length > 0
            items: composer.queued
            onRemove: id => composer.unqueue(id)
        }

        Item {
            width: parent.width
            height: suggestionList.height + 4
            visible: composer.listOpen
            SuggestionList {
                id: suggestionList
                objectName: "suggestionList"
                width: parent.width
                items: composer.shownSuggestions
                selected: composer.selected
                onChoose: item => composer.choose(item)
            }
        }

        // The field column on its glass card; files dropped on it are attached.
        Item {
            id: card
            width: parent.width
            height: column.implicitHeight + 26
            z: 1

            GlassPanel {
                anchors.fill: parent
                radius: 18
                strong: true
                raised: true
            }
            Rectangle {
                anchors.fill: parent
                radius: 18
                color: "transparent"
                border.width: 1.5
                border.color: ZR.ring
                visible: drop.containsDrag
            }
            DropArea {
                id: drop
                anchors.fill: parent
                keys: ["text/uri-list"]
                onDropped: drag => {
                    if (!drag.hasUrls)
                        return
                    composer.addFiles(ComposerSupport.localFiles(drag.urls))
                    drag.acceptProposedAction()
                }
            }

            Column {
                id: column
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 10

                AttachmentTray {
                    width: parent.width
                    visible: (composer.attachments || []).length > 0
                    paths: composer.attachments || []
                    onRemove: path => composer.removeAttachment(path)
                }

                Item {
                    id: fieldBox
                    x: 4
                    width: parent.width - 8
                    readonly property real lineHeight: Math.ceil(metrics.height)
                    height: Math.max(lineHeight, Math.min(field.contentHeight, lineHeight * 8)) + 2

                    FontMetrics { id: metrics; font: BrandFont.font(13.5, Font.Normal) }

                    Text {
                        visible: ZR.snapshot
                        y: 2
                        width: parent.width
                        text: composer.draft !== "" ? composer.draft : "Peça à Tessaly para trabalhar neste projeto…"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 8
                        elide: Text.ElideRight
                        font: metrics.font
                        color: ZR.inkMuted
                    }

                    Flickable {
                        id: flick
                        visible: !ZR.snapshot
                        y: 2
                        width: parent.width
                        height: parent.height - 2
                        contentWidth: width
                        contentHeight: field.contentHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        interactive: contentHeight > height

                        function ensureVisible(r) {
                            if (contentY >= r.y)
                                contentY = r.y
                            else if (contentY + height <= r.y + r.height)
                                contentY = r.y + r.height - height
                        }

                        // A real text editor, so input methods (dead keys,
                        // compose, IBus) work as everywhere else.
                        TextEdit {
                            id: field
                            objectName: "composerField"
                            width: flick.width
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: metrics.font
                            color: ZR.ink
                            selectionColor: ZR.accentSoft
                            selectedTextColor: ZR.ink
                            selectByMouse: true
                            persistentSelection: false
                            focus: true
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "Mensagem"
                            Accessible.description: "Escreva um pedido. Digite @ para citar um arquivo ou / para comandos. Return envia."
                            onCursorRectangleChanged: flick.ensureVisible(cursorRectangle)
                            onTextChanged: if (text !== composer.draft) composer.draft = text
                            onActiveFocusChanged: if (composer.focused !== activeFocus) composer.focused = activeFocus
                            Keys.onPressed: event => { if (composer.handleKey(event)) event.accepted = true }
                            // Shift-Return breaks the line before any of the keys above see it.
                            ShiftReturnBreaksLine {}

                            Text {
                                visible: field.text === "" && field.preeditText === ""
                                text: "Peça à Tessaly para trabalhar neste projeto…"
                                font: field.font
                                color: ZR.inkMuted
                            }
                        }
                    }
                }

                Row {
                    visible: !!composer.dictation && composer.dictation.errorMessage !== null && composer.dictation.errorMessage !== undefined && String(composer.dictation.errorMessage) !== ""
                    width: parent.width
                    spacing: 6
                    Icon { name: "mic.slash"; size: 13; color: ZR.destructive }
                    Text {
                        width: parent.width - 19
                        text: composer.dictation && composer.dictation.errorMessage ? String(composer.dictation.errorMessage) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.font(12.5, Font.Normal)
                        color: ZR.destructive
                    }
                }

                ComposerToolbar {
                    id: toolbar
                    objectName: "toolbar"
                    width: parent.width
                    app: composer.app
                    session: composer.session
                    draft: composer.draft
                    attachments: composer.attachments || []
                    dictation: composer.dictation
                    panel: composer.previewPanel === "mode" ? "" : composer.previewPanel
                    showModelPicker: composer.showModelPicker
                    suggestionsOpen: composer.listOpen
                    onShowModelPickerRequested: open => composer.showModelPicker = open
                    onOpenSkills: composer.openSkills()
                    onCloseSuggestions: composer.closeSuggestions()
                    onSend: composer.sendDraft()
                    onStop: composer.stopTurn()
                    onAttachmentsEdited: paths => composer.attachments = paths
                    onDraftEdited: text => composer.setDraft(text)
                }
            }
        }

        ComposerStatusRow {
            id: statusRow
            width: parent.width
            z: 2 // its panels rise over the card
            choice: composer.choice
            picker: composer.modelPicker
            meter: composer.session && composer.session.context ? composer.session.context : null
            showModelPicker: composer.showModelPicker
            onShowModelPickerRequested: open => composer.showModelPicker = open
            leading: Component {
                ModeMenu {
                    objectName: "modeMenu"
                    open: composer.previewPanel === "mode"
                    session: composer.session
                    onConfirmBypassChanged: if (confirmBypass) { confirmBypass = false; composer.confirmBypass = true }
                }
            }
        }
    }
}
