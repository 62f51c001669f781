import QtQuick
import QtQuick.Layouts
import Zephra
import ZephraServices

// The left column of the main window in code mode: logo, search, the tools
// block, the sections and projects with their sessions, the selection bar
// and the account button. Every lasting change is a call on `appModel`
// through the sidebar's model; Escape empties the selection.
FocusScope {
    id: sidebar
    property var appModel: null
    // The focused window's session actions ({isRunning, showCheckpoints()}),
    // null while it shows no session.
    property var sessionActions: null
    // The open project's folder; kept, nothing is drawn from it.
    property string project: ""
    // The account button, placed last.
    property Component profileButton: null
    // A prepared sidebar for fixtures and view tests (see SidebarModel).
    property var preview: null
    // Lays an overlay layer over the sidebar, as a window would.
    property bool showsOverlays: false
    property bool toolsOpen: true

    readonly property var sidebarModel: viewModel
    readonly property var ui: viewModel.ui
    readonly property var windowNumber: Window.window && !ZR.snapshot ? ZROverlays.windowNumber(Window.window) : undefined
    // The sidebar animation is the card motion. A list transition runs for a
    // fixed time, so rows move with an overshooting ease of that length
    // instead of the spring, and with the motion's ease-out when reduced.
    readonly property int motionDuration: Motion.still ? 0 : Motion.reduce ? Motion.card.reducedDuration : 300
    readonly property int motionEasing: Motion.reduce ? Easing.BezierSpline : Easing.OutBack

    implicitWidth: 280
    Accessible.role: Accessible.Pane
    Accessible.name: "Sessões"

    SidebarModel {
        id: viewModel
        appModel: sidebar.appModel
    }
    onPreviewChanged: if (preview) viewModel.preview = preview

    Keys.onEscapePressed: (event) => {
        event.accepted = sidebar.ui.selectedCount > 0
        viewModel.escape()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        anchors.bottomMargin: 12
        spacing: 8

        // Logo.
        Item {
            Layout.fillWidth: true
            implicitHeight: logo.implicitHeight + 4
            TessalyLogo { id: logo; y: 4; variant: "auto"; logoWidth: 132 }
        }

        // Search.
        Item {
            objectName: "searchField"
            Layout.fillWidth: true
            implicitHeight: 32
            FieldChrome { anchors.fill: parent; focused: searchInput.activeFocus; radius: 12 }
            Icon {
                id: magnifier
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                name: "magnifyingglass"
                size: 12
                color: ZR.inkMuted
            }
            Text {
                objectName: "searchText"
                visible: ZR.snapshot
                x: magnifier.x + magnifier.width + 8
                width: parent.width - x - 10
                anchors.verticalCenter: parent.verticalCenter
                text: viewModel.query.length > 0 ? viewModel.query : "Pesquisar"
                font: BrandFont.font(12.5, Font.Normal)
                color: ZR.inkMuted
                elide: Text.ElideRight
            }
            TextInput {
                id: searchInput
                objectName: "searchInput"
                visible: !ZR.snapshot
                x: magnifier.x + magnifier.width + 8
                width: parent.width - x - (clearButton.visible ? clearButton.width + 10 : 10)
                anchors.verticalCenter: parent.verticalCenter
                text: viewModel.query
                onTextEdited: viewModel.query = text
                font: BrandFont.font(12.5, Font.Normal)
                color: ZR.ink
                selectionColor: ZR.accentSoft
                selectedTextColor: ZR.ink
                clip: true
                Accessible.name: "Pesquisar sessões"
                Text {
                    visible: !searchInput.text && !searchInput.preeditText
                    text: "Pesquisar"
                    font: searchInput.font
                    color: ZR.inkMuted
                }
            }
            Item {
                id: clearButton
                objectName: "clearSearch"
                visible: !ZR.snapshot && viewModel.query.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                Accessible.role: Accessible.Button
                Accessible.name: "Limpar a busca"
                Icon { anchors.centerIn: parent; name: "xmark.circle.fill"; size: 13; color: ZR.inkMuted }
                MouseArea { anchors.fill: parent; onClicked: viewModel.query = "" }
            }
        }

        // Tools block.
        Column {
            Layout.fillWidth: true
            spacing: 2
            Item {
                objectName: "toolsHeader"
                width: parent.width
                height: 24
                Accessible.role: Accessible.Button
                Accessible.name: sidebar.toolsOpen ? "Recolher ferramentas" : "Mostrar ferramentas"
                Accessible.onPressAction: sidebar.toolsOpen = !sidebar.toolsOpen
                Text {
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: "FERRAMENTAS"
                    font.family: BrandFont.family
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.2
                    color: ZR.inkMuted
                }
                Icon {
                    objectName: "toolsChevron"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    size: 11
                    color: ZR.inkMuted
                    property MotionValue fold: MotionValue { curve: Motion.card; target: sidebar.toolsOpen ? 0 : 1 }
                    rotation: -90 * fold.value
                }
                MouseArea { anchors.fill: parent; onClicked: sidebar.toolsOpen = !sidebar.toolsOpen }
            }
            SidebarToolRow {
                objectName: "newSessionTool"
                visible: sidebar.toolsOpen
                width: parent.width
                title: "Nova sessão"
                icon: "square.and.pencil"
                tint: ZR.link
                toolTip: "Começar uma conversa nova neste projeto (Ctrl+N)"
                onClicked: viewModel.newSession()
            }
            SidebarToolRow {
                objectName: "checkpointsTool"
                visible: sidebar.toolsOpen
                width: parent.width
                title: "Pontos de restauração"
                icon: "arrow.uturn.backward"
                tint: ZR.ink
                toolTip: "Voltar a um ponto anterior da conversa e dos arquivos (Ctrl+Shift+R)"
                enabled: sidebar.sessionActions !== null && sidebar.sessionActions !== undefined && !sidebar.sessionActions.isRunning
                onClicked: if (sidebar.sessionActions) sidebar.sessionActions.showCheckpoints()
            }
            SidebarToolRow {
                objectName: "customizeTool"
                visible: sidebar.toolsOpen
                width: parent.width
                title: "Customizar"
                icon: "slider.horizontal.3"
                tint: ZR.ink
                toolTip: "Skills e conectores (Notion, Linear…)"
                onClicked: viewModel.openCustomize()
            }
        }

        // Projects header.
        Item {
            Layout.fillWidth: true
            implicitHeight: 24
            Text {
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                text: "PROJETOS"
                font.family: BrandFont.family
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 1.2
                color: ZR.inkMuted
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Repeater {
                    model: [
                        { name: "newSectionButton", icon: "rectangle.stack.badge.plus",
                          tip: "Nova seção: junte conversas de qualquer projeto", label: "Nova seção" },
                        { name: "densityButton",
                          icon: sidebar.sidebarModel.compact ? "rectangle.expand.vertical" : "rectangle.compress.vertical",
                          tip: sidebar.sidebarModel.compact ? "Lista confortável" : "Lista compacta",
                          label: sidebar.sidebarModel.compact ? "Lista confortável" : "Lista compacta" },
                        { name: "openFolderButton", icon: "folder.badge.plus", tip: "Abrir uma pasta como projeto", label: "Abrir pasta" },
                    ]
                    delegate: Item {
                        required property var modelData
                        objectName: modelData.name
                        width: 26
                        height: 24
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Icon { anchors.centerIn: parent; name: modelData.icon; size: 12; color: ZR.inkMuted }
                        MouseArea {
                            id: headerButtonArea
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                if (modelData.name === "newSectionButton")
                                    sidebar.sidebarModel.askNewSection()
                                else if (modelData.name === "densityButton")
                                    sidebar.sidebarModel.compact = !sidebar.sidebarModel.compact
                                else
                                    folderPicker.open()
                            }
                        }
                        ZRToolTip { text: modelData.tip; shown: headerButtonArea.containsMouse }
                    }
                }
            }
        }

        // Sections and projects.
        ListView {
            id: list
            objectName: "sessionList"
            property string hoveredGroup: ""
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 1
            boundsBehavior: Flickable.StopAtBounds
            interactive: !ZR.snapshot
            model: sidebar.sidebarModel.rows
            delegate: SidebarEntry {
                width: list.width
                sidebarModel: sidebar.sidebarModel
                windowNumber: sidebar.windowNumber
                hoveredGroup: list.hoveredGroup
                onHovered: (group, inside) => {
                    if (inside)
                        list.hoveredGroup = group
                    else if (list.hoveredGroup === group)
                        list.hoveredGroup = ""
                }
            }
            add: Transition {
                enabled: !ZR.snapshot
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sidebar.motionDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.easeOut }
            }
            displaced: Transition {
                enabled: !ZR.snapshot
                NumberAnimation { property: "y"; duration: sidebar.motionDuration; easing.type: sidebar.motionEasing; easing.bezierCurve: Motion.easeOut }
            }
        }

        SelectionBar {
            Layout.fillWidth: true
            visible: sidebar.ui.selectedCount > 0
            sidebarModel: sidebar.sidebarModel
        }

        Loader {
            Layout.fillWidth: true
            active: sidebar.profileButton !== null
            sourceComponent: sidebar.profileButton
        }
    }

    DeferredDialog {
        id: folderPicker
        objectName: "projectFolderDialog"
        source: "../App/ProjectFolderDialog.qml"
        onAccepted: dialog => {
            const folder = dialog.selectedFolder.toString()
            if (folder.startsWith("file://"))
                sidebar.sidebarModel.openFolder(decodeURIComponent(folder.substring(7)))
        }
    }

    SidebarDialog {
        id: renameDialog
        hostWindow: sidebar.hostWindow
        title: "Renomear sessão"
        placeholder: "Título"
        actionTitle: "Renomear"
        onTextChanged: sidebar.ui.newTitle = text
        onAccepted: sidebar.sidebarModel.confirmRename()
        onDismissed: sidebar.ui.closeRenaming()
    }
    SidebarDialog {
        id: namingDialog
        hostWindow: sidebar.hostWindow
        title: sidebar.ui.naming === "renameSection" ? "Renomear seção" : "Nova seção"
        placeholder: "Nome"
        actionTitle: sidebar.ui.naming === "renameSection" ? "Renomear" : "Criar"
        onTextChanged: sidebar.ui.sectionName = text
        onAccepted: sidebar.sidebarModel.confirmNaming()
        onDismissed: sidebar.ui.closeNaming()
    }
    // A dialog is open exactly while its field of the shared state is set
    // (a popup needs a window: a sidebar made before it has one opens its
    // dialogs once it is placed).
    readonly property var hostWindow: Window.window
    onHostWindowChanged: Qt.callLater(syncDialogs)
    function syncDialogs() {
        if (!sidebar.hostWindow)
            return
        if (sidebar.ui.renamingOpen && !renameDialog.opened) {
            renameDialog.text = sidebar.ui.newTitle
            renameDialog.open()
        } else if (!sidebar.ui.renamingOpen && renameDialog.opened) {
            renameDialog.close()
        }
        if (sidebar.ui.naming.length > 0 && !namingDialog.opened) {
            namingDialog.text = sidebar.ui.sectionName
            namingDialog.open()
        } else if (sidebar.ui.naming.length === 0 && namingDialog.opened) {
            namingDialog.close()
        }
    }
    Connections {
        target: sidebar.ui
        function onRenamingChanged() { sidebar.syncDialogs() }
        function onNamingChanged() { sidebar.syncDialogs() }
    }

    Loader {
        anchors.fill: parent
        active: sidebar.showsOverlays
        sourceComponent: OverlayLayer {}
    }
}
