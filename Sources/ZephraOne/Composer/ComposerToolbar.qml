import QtQuick
import Zephra
import ZephraServices

// The controls under the composer's field: attach, project folder, skills
// and tools on the left; microphone and send (or queue and stop) on the
// right. Three of them open a panel above the toolbar; its panels, the model
// panel and the suggestion list are never open together.
Item {
    id: toolbar
    // The app model: {project, recentProjects, scratchDirectory,
    // openProject(path), openWorkspace()}; optional.
    property var app: null
    // {isRunning, pendingApproval, toolGroups, disabledToolGroups, setToolGroupEnabled(id, enabled)}
    property var session: null
    property string draft: ""
    property var attachments: []
    property var dictation: null
    property bool showModelPicker: false
    property bool suggestionsOpen: false
    // "attach", "folder", "tools", or "" when none is open.
    property string panel: ""

    // Asks the composer to open or close the model panel.
    signal showModelPickerRequested(bool open)
    signal openSkills()
    signal closeSuggestions()
    signal send()
    signal stop()
    signal attachmentsEdited(var paths)
    signal draftEdited(string text)

    readonly property bool running: !!session && !!session.isRunning
    readonly property bool approvalPending: !!session && !!session.pendingApproval
    readonly property bool empty: ComposerSupport.isEmptyDraft(draft, attachments || [])
    readonly property bool listening: !!dictation && !!dictation.isListening
    readonly property int disabledGroups: session && session.disabledToolGroups ? session.disabledToolGroups : 0
    readonly property var toolGroups: session && session.toolGroups ? session.toolGroups : []
    readonly property string project: app && app.project ? String(app.project) : ""
    readonly property string scratch: app && app.scratchDirectory ? String(app.scratchDirectory) : ""
    readonly property bool isWorkspace: project === "" || ComposerSupport.samePath(project, scratch)
    readonly property string folderName: isWorkspace ? "Espaço do app" : ComposerSupport.lastComponent(project)
    readonly property string base: project !== "" ? project : scratch

    // The first of three layouts that fits: every label, then without the
    // skills and tools labels, then without the folder name as well.
    readonly property real fixedWidth: 30 + 3 * (18 + 14 + 6) + 8 + 8 + 16 + 30 + 8 * 6 + sendGroup.width + (disabledGroups > 0 ? 21 : 0)
    readonly property int level: width >= fixedWidth + folderMetrics.width + 6 + skillMetrics.width + 6 + toolsMetrics.width + 6 ? 0
        : width >= fixedWidth + folderMetrics.width + 6 ? 1 : 2

    implicitHeight: 30
    height: 30

    onShowModelPickerChanged: if (showModelPicker) { panel = ""; closeSuggestions() }
    onSuggestionsOpenChanged: if (suggestionsOpen) { panel = ""; showModelPickerRequested(false) }

    function toggle(which) {
        showModelPickerRequested(false)
        closeSuggestions()
        panel = panel === which ? "" : which
    }
    function sendNow() {
        if (dictation)
            dictation.stopListening()
        send()
    }
    function attach(files) {
        const dialog = files ? fileDialog : folderDialog
        dialog.open()
    }
    function attachChosen(urls) {
        attachmentsEdited(ComposerSupport.attach(attachments || [], urls, base))
    }

    TextMetrics { id: folderMetrics; font: BrandFont.font(12.5, Font.Medium); text: toolbar.folderName; readonly property real clipped: Math.min(140, width) }
    TextMetrics { id: skillMetrics; font: BrandFont.font(12.5, Font.Medium); text: "Skill" }
    TextMetrics { id: toolsMetrics; font: BrandFont.font(12.5, Font.Medium); text: "Ferramentas" }

    DeferredDialog {
        id: fileDialog
        objectName: "attachFilesDialog"
        source: "AttachFilesDialog.qml"
        onAccepted: dialog => toolbar.attachChosen(dialog.selectedFiles)
    }
    DeferredDialog {
        id: folderDialog
        objectName: "attachFoldersDialog"
        source: "AttachFoldersDialog.qml"
        onAccepted: dialog => toolbar.attachChosen([dialog.selectedFolder])
    }
    DeferredDialog {
        id: projectDialog
        objectName: "projectFolderDialog"
        source: "../App/ProjectFolderDialog.qml"
        onAccepted: dialog => {
            if (toolbar.app && String(dialog.selectedFolder) !== "")
                toolbar.app.openProject(dialog.selectedFolder)
        }
    }

    // Ctrl+Return sends, or queues while the agent works; while a
    // permission request waits it belongs to the request's card.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: !toolbar.empty && !toolbar.approvalPending && toolbar.visible
        onActivated: toolbar.sendNow()
    }

    Row {
        id: left
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter

        // Attach.
        Item {
            width: 30
            height: 30
            z: toolbar.panel === "attach" ? 2 : 0
            Rectangle {
                anchors.fill: parent
                radius: 15
                color: ZR.secondaryTint
                Accessible.role: Accessible.Button
                Accessible.name: "Anexar"
                Icon {
                    anchors.centerIn: parent
                    name: "plus"
                    size: 13
                    color: ZR.link
                    // Turns with the panel's toggle.
                    property MotionValue turn: MotionValue { curve: Motion.card; target: toolbar.panel === "attach" ? 1 : 0 }
                    rotation: 45 * turn.value
                }
                MouseArea {
                    id: plusMouse
                    anchors.fill: parent
                    hoverEnabled: !ZR.snapshot
                    cursorShape: Qt.PointingHandCursor
                    onClicked: toolbar.toggle("attach")
                }
                ZRToolTip { text: "Anexar um arquivo ou citar uma pasta (vira @caminho no texto)"; shown: plusMouse.containsMouse }
            }
            Loader {
                active: toolbar.panel === "attach"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 40
                sourceComponent: ToolbarPanelView {
                    panelWidth: 228
                    onClose: toolbar.panel = ""
                    SymbolRow { symbol: "doc"; title: "Anexar arquivo…"; onActivated: { toolbar.panel = ""; toolbar.attach(true) } }
                    SymbolRow { symbol: "folder"; title: "Citar uma pasta…"; onActivated: { toolbar.panel = ""; toolbar.attach(false) } }
                }
            }
        }

        // Project folder.
        Item {
            width: folderChip.width
            height: 30
            z: toolbar.panel === "folder" ? 2 : 0
            GhostChip {
                id: folderChip
                objectName: "folderChip"
                anchors.verticalCenter: parent.verticalCenter
                active: toolbar.panel === "folder"
                enabled: !toolbar.running
                opacity: toolbar.running ? 0.5 : 1
                help: toolbar.running ? "Espere a resposta terminar para trocar de pasta" : "Pasta do projeto: " + toolbar.project
                accessibleName: "Projeto: " + toolbar.folderName
                onClicked: toolbar.toggle("folder")
                Icon { name: "folder.fill"; size: 13; color: ZR.link; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    visible: toolbar.level < 2
                    text: toolbar.folderName
                    textFormat: Text.PlainText
                    font: folderChip.font
                    color: folderChip.contentColor
                    width: Math.min(implicitWidth, 140)
                    elide: Text.ElideRight
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon { name: "chevron.down"; size: 8; color: ZR.inkMuted; anchors.verticalCenter: parent.verticalCenter }
            }
            Loader {
                active: toolbar.panel === "folder"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 40
                sourceComponent: ToolbarPanelView {
                    objectName: "folderPanel"
                    panelWidth: 228
                    onClose: toolbar.panel = ""
                    SymbolRow {
                        symbol: "folder.badge.plus"
                        title: "Abrir pasta…"
                        onActivated: { toolbar.panel = ""; projectDialog.open() }
                    }
                    PanelSeparator { visible: toolbar.app && (toolbar.app.recentProjects || []).length > 0 }
                    Repeater {
                        model: toolbar.app ? toolbar.app.recentProjects || [] : []
                        SymbolRow {
                            required property var modelData
                            symbol: "folder"
                            title: ComposerSupport.lastComponent(String(modelData))
                            selected: ComposerSupport.samePath(String(modelData), toolbar.project)
                            onActivated: { toolbar.panel = ""; toolbar.app.openProject(modelData) }
                        }
                    }
                    PanelSeparator {}
                    SymbolRow {
                        symbol: "tray.full"
                        title: "Espaço do app"
                        selected: toolbar.isWorkspace
                        onActivated: { toolbar.panel = ""; if (toolbar.app) toolbar.app.openWorkspace() }
                    }
                }
            }
        }

        // Skills: the composer's command list is its list.
        GhostChip {
            id: skillChip
            objectName: "skillChip"
            anchors.verticalCenter: parent.verticalCenter
            help: "Escolher uma skill ou comando (o mesmo que digitar /)"
            accessibleName: "Skills e comandos"
            onClicked: { toolbar.panel = ""; toolbar.showModelPickerRequested(false); toolbar.openSkills() }
            Icon { name: "slash.circle"; size: 13; color: skillChip.contentColor; anchors.verticalCenter: parent.verticalCenter }
            Text { visible: toolbar.level < 1; text: "Skill"; font: skillChip.font; color: skillChip.contentColor; anchors.verticalCenter: parent.verticalCenter }
        }

        // Tools.
        Item {
            width: toolsChip.width
            height: 30
            z: toolbar.panel === "tools" ? 2 : 0
            GhostChip {
                id: toolsChip
                objectName: "toolsChip"
                anchors.verticalCenter: parent.verticalCenter
                active: toolbar.disabledGroups >= 1 || toolbar.panel === "tools"
                help: toolbar.disabledGroups === 0 ? "Escolher quais ferramentas o modelo pode usar"
                    : toolbar.disabledGroups + " grupo" + (toolbar.disabledGroups === 1 ? "" : "s") + " de ferramentas desligado" + (toolbar.disabledGroups === 1 ? "" : "s")
                accessibleName: "Ferramentas" + (toolbar.disabledGroups >= 1 ? ", " + toolbar.disabledGroups + " desligadas" : "")
                onClicked: toolbar.toggle("tools")
                Icon { name: "briefcase"; size: 13; color: toolsChip.contentColor; anchors.verticalCenter: parent.verticalCenter }
                Text { visible: toolbar.level < 1; text: "Ferramentas"; font: toolsChip.font; color: toolsChip.contentColor; anchors.verticalCenter: parent.verticalCenter }
                Rectangle {
                    visible: toolbar.disabledGroups >= 1
                    width: Math.max(15, count.implicitWidth + 6)
                    height: 15
                    radius: 7.5
                    color: ZR.primary
                    anchors.verticalCenter: parent.verticalCenter
                    Text { id: count; anchors.centerIn: parent; text: toolbar.disabledGroups; font: BrandFont.font(10, Font.DemiBold); color: ZR.primaryText }
                }
                Icon { name: "chevron.down"; size: 8; color: ZR.inkMuted; anchors.verticalCenter: parent.verticalCenter }
            }
            Loader {
                active: toolbar.panel === "tools"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 40
                sourceComponent: ToolbarPanelView {
                    objectName: "toolsPanel"
                    panelWidth: 260
                    onClose: toolbar.panel = ""
                    Text {
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 4
                        bottomPadding: 2
                        text: "Ferramentas desta sessão"
                        font: BrandFont.font(11, Font.Medium)
                        color: ZR.panelMuted
                    }
                    Text {
                        visible: toolbar.toolGroups.length === 0
                        padding: 10
                        text: "Nenhuma ferramenta nesta sessão."
                        font: BrandFont.font(12, Font.Normal)
                        color: ZR.panelText
                    }
                    Repeater {
                        model: toolbar.toolGroups
                        ToolbarPanelRow {
                            id: groupRow
                            required property var modelData
                            accessibleName: modelData.title + ", " + (modelData.enabled ? "ligado" : "desligado")
                            onActivated: if (toolbar.session) toolbar.session.setToolGroupEnabled(modelData.id, !modelData.enabled)
                            Icon {
                                width: 16
                                anchors.verticalCenter: parent.verticalCenter
                                name: groupRow.modelData.enabled ? "checkmark.circle.fill" : "circle"
                                size: 13
                                color: groupRow.modelData.enabled ? ZR.panelSuccess : ZR.panelMuted
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: groupRow.modelData.title
                                textFormat: Text.PlainText
                                font: BrandFont.font(12.5, Font.Medium)
                                color: ZR.panelText
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, groupRow.width - 16 - 16 - 8 * 3 - 24)
                            }
                            Item {
                                width: parent.width - x
                                height: 14
                                anchors.verticalCenter: parent.verticalCenter
                                Text {
                                    anchors.right: parent.right
                                    text: groupRow.modelData.tools
                                    font: BrandFont.font(11, Font.Normal)
                                    color: ZR.panelMuted
                                }
                            }
                        }
                    }
                    Text {
                        width: 250
                        leftPadding: 8
                        rightPadding: 8
                        bottomPadding: 4
                        wrapMode: Text.Wrap
                        text: "Desligar um grupo tira essas ferramentas do modelo nesta sessão."
                        font: BrandFont.font(10.5, Font.Normal)
                        color: ZR.panelMuted
                    }
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        // Microphone.
        RoundButton {
            id: mic
            fill: toolbar.listening ? ZR.destructiveFill : ZR.primary
            glow: Qt.rgba(fill.r, fill.g, fill.b, fill.a * 0.4)
            symbol: toolbar.listening ? "waveform" : "mic.fill"
            symbolColor: toolbar.listening ? ZR.onDestructiveColor : ZR.primaryText
            enabled: !toolbar.running || toolbar.listening
            opacity: enabled ? 1 : 0.5
            help: toolbar.listening ? "Parar o ditado" : "Ditar por voz (o texto aparece no campo)"
            accessibleName: toolbar.listening ? "Parar o ditado" : "Ditar por voz"
            onClicked: if (toolbar.dictation) toolbar.dictation.toggleAppending(toolbar.draft, text => toolbar.draftEdited(text))
        }

        Row {
            id: sendGroup
            spacing: 8
            RoundButton {
                objectName: "sendButton"
                visible: !toolbar.running
                enabled: !toolbar.empty
                symbol: "arrow.up"
                symbolColor: toolbar.empty ? ZR.inkMuted : ZR.primaryText
                fill: toolbar.empty ? ZR.secondaryTint : ZR.primary
                glow: toolbar.empty ? "transparent" : ZR.shadowAccent
                help: "Enviar (Return)"
                accessibleName: "Enviar"
                onClicked: toolbar.sendNow()
            }
            RoundButton {
                objectName: "queueButton"
                visible: toolbar.running && !toolbar.empty
                symbol: "text.badge.plus"
                symbolColor: ZR.link
                fill: ZR.secondaryTint
                glow: "transparent"
                help: "Pôr na fila: sai quando o agente terminar (Return)"
                accessibleName: "Pôr na fila"
                onClicked: toolbar.sendNow()
            }
            RoundButton {
                objectName: "stopButton"
                visible: toolbar.running
                symbol: "stop.fill"
                symbolColor: ZR.background
                fill: ZR.ink
                glow: "transparent"
                help: "Parar (Ctrl+.). A fila é descartada."
                accessibleName: "Parar"
                onClicked: toolbar.stop()
            }
        }
    }

    component SymbolRow: ToolbarPanelRow {
        id: symbolRow
        property string symbol
        property string title
        accessibleName: title
        Icon { width: 16; name: symbolRow.symbol; size: 12; color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: symbolRow.title
            textFormat: Text.PlainText
            font: BrandFont.font(12.5, Font.Medium)
            color: ZR.panelText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, symbolRow.width - 16 - 16 - 8 * 2 - 20)
            anchors.verticalCenter: parent.verticalCenter
        }
        Item {
            width: parent.width - x
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            Icon { visible: symbolRow.selected; anchors.right: parent.right; name: "checkmark"; size: 11; color: ZR.panelText }
        }
    }

    component RoundButton: Item {
        id: round
        property string symbol
        property color symbolColor: ZR.primaryText
        property color fill: ZR.primary
        property color glow: "transparent"
        property string help
        property string accessibleName
        signal clicked()
        width: visible ? 30 : 0
        height: 30
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        SoftShadow { anchors.fill: parent; color: round.glow; radius: 8; offsetY: 3; cornerRadius: 15 }
        Rectangle {
            anchors.fill: parent
            radius: 15
            color: round.fill
            Icon { anchors.centerIn: parent; name: round.symbol; size: 13; color: round.symbolColor }
        }
        MouseArea {
            id: roundMouse
            anchors.fill: parent
            enabled: round.enabled
            hoverEnabled: !ZR.snapshot
            cursorShape: Qt.PointingHandCursor
            onClicked: round.clicked()
        }
        ZRToolTip { text: round.help; shown: roundMouse.containsMouse }
    }
}
