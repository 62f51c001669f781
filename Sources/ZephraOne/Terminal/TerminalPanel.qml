import QtQuick
import Zephra
import ZephraServices

// The terminal tabs of a session: a bar of tab chips with a new-tab button,
// a menu and (when the owner allows it) the expand button; below it the
// active tab's screen, a note for a shell without integration, a bar for an
// ended shell, or the empty state. Closing a tab whose command still runs
// asks first.
Rectangle {
    id: panel
    // The session's TerminalTabs.
    property var tabs: null
    property bool expanded: false
    // The owner's action that switches between expanded and side by side; none: no button.
    property var toggleExpanded: null
    // A fixture's description of prepared tabs (see PanelPreviews.terminalTabs),
    // with "selection": [row, column, row, column] on the active tab.
    property var preview: null

    readonly property alias panelModel: tabsModel
    readonly property alias hostView: host
    readonly property bool snapshot: ZR.snapshot
    readonly property var active: tabsModel.active

    color: ZR.background
    implicitWidth: 640
    implicitHeight: 360
    Accessible.role: Accessible.Grouping
    Accessible.name: "Terminal da sessão"

    TerminalPanelModel {
        id: tabsModel
        tabs: panel.tabs
    }

    onPreviewChanged: {
        if (!preview)
            return
        tabs = PanelPreviews.terminalTabs(preview)
        if (preview.selection)
            Qt.callLater(() => host.select(preview.selection[0], preview.selection[1], preview.selection[2],
                                           preview.selection[3]))
    }

    function close(tabID) {
        if (tabsModel.close(tabID))
            Bridge.confirm("Encerrar o comando em andamento?", "", "Encerrar", true, () => tabsModel.closeNow(tabID))
    }

    function closeAll() {
        if (tabsModel.closeAll())
            Bridge.confirm("Encerrar os comandos em andamento?", "Fechar as abas encerra o que ainda roda nelas.",
                           "Fechar todas", true, () => tabsModel.closeAllNow())
    }

    function menuItems() {
        const items = []
        if (tabsModel.canWatchActive)
            items.push({ title: "Avisar a IA quando terminar", action: () => tabsModel.watchActive() })
        items.push({ title: "Nova aba", action: () => tabsModel.newTab() })
        if (tabsModel.count > 0)
            items.push({ title: "Fechar todas as abas", destructive: true, action: () => panel.closeAll() })
        return items
    }

    // The bar.
    Item {
        id: bar
        objectName: "tabBar"
        width: parent.width
        height: 36

        Flickable {
            id: strip
            x: 8
            width: Math.max(0, trailing.x - 4 - x)
            height: parent.height
            contentWidth: chips.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: !panel.snapshot
            clip: true

            Row {
                id: chips
                height: strip.height
                spacing: 2
                Repeater {
                    model: tabsModel.chips
                    TabChip {
                        objectName: "chip-" + tabID
                        anchors.verticalCenter: parent.verticalCenter
                        tabID: model.tabID
                        title: model.title
                        watchedRunning: model.watchedRunning
                        active: panel.active !== null && panel.active.id === model.tabID
                        onSelect: tabsModel.select(tabID)
                        onClose: panel.close(tabID)
                    }
                }
                TerminalIconButton {
                    objectName: "newTabButton"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "plus"
                    help: "Nova aba"
                    onClicked: tabsModel.newTab()
                }
            }
        }

        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            TerminalIconButton {
                id: more
                objectName: "moreMenu"
                visible: !panel.snapshot
                symbol: "ellipsis"
                symbolSize: 12
                help: "Mais opções"
                Accessible.name: "Mais opções do terminal"
                onClicked: {
                    const point = more.mapToItem(null, 0, more.height + 4)
                    const window = Window.window
                    Bridge.showMenu(point.x, point.y, window ? ZROverlays.windowNumber(window) : undefined,
                                    panel.menuItems())
                }
            }
            // A still picture shows the menu's symbol alone.
            Item {
                visible: panel.snapshot
                width: 24
                height: 24
                Icon { anchors.centerIn: parent; name: "ellipsis"; size: 14; color: ZR.inkMuted }
            }
            TerminalIconButton {
                objectName: "expandButton"
                visible: typeof panel.toggleExpanded === "function"
                symbol: panel.expanded ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right"
                help: panel.expanded ? "Voltar ao painel" : "Expandir o terminal"
                onClicked: panel.toggleExpanded()
            }
        }
    }

    Rectangle {
        id: rule
        y: bar.height
        width: parent.width
        height: 1
        color: ZR.border
    }

    Item {
        id: body
        y: rule.y + rule.height
        width: parent.width
        height: parent.height - y

        Column {
            id: activeColumn
            anchors.fill: parent
            visible: panel.active !== null

            Row {
                id: note
                objectName: "integrationNote"
                visible: panel.active !== null && !panel.active.hasIntegration
                x: 12
                topPadding: 8
                width: parent.width - 24
                spacing: 6
                Icon { name: "info.circle"; size: 12; color: ZR.inkMuted; anchors.verticalCenter: noteText.verticalCenter }
                Text {
                    id: noteText
                    width: parent.width - 18
                    text: "Este shell não tem integração: a IA não vê quando os comandos terminam."
                    font: BrandFont.font(11, Font.Normal)
                    color: ZR.inkMuted
                    elide: Text.ElideRight
                }
            }

            Item {
                id: screenArea
                width: parent.width
                height: activeColumn.height - (note.visible ? note.height : 0) - (reopenBar.visible ? reopenBar.height : 0)

                TerminalHostView {
                    id: host
                    objectName: "terminalHost"
                    x: 12
                    y: 8
                    width: parent.width - 12
                    height: Math.max(0, parent.height - 12)
                    session: panel.active
                    dark: ZR.dark
                    interactive: !panel.snapshot
                }
            }

            Row {
                id: reopenBar
                objectName: "reopenBar"
                visible: panel.active !== null && tabsModel.activeState === "exited"
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 8
                spacing: 6
                Text {
                    text: panel.active && panel.active.isReplay ? "Texto de uma sessão anterior." : "O shell desta aba foi encerrado."
                    font: BrandFont.font(11, Font.Normal)
                    color: ZR.inkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "reopenButton"
                    text: "Reabrir"
                    font: BrandFont.font(11, Font.Normal)
                    color: ZR.link
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: tabsModel.reopen(panel.active.id)
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tabsModel.reopen(panel.active.id)
                    }
                }
            }
        }

        Column {
            objectName: "emptyState"
            visible: panel.active === null
            anchors.centerIn: parent
            spacing: 8
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Nenhum terminal aberto"
                font: BrandFont.font(12, Font.Normal)
                color: ZR.inkMuted
            }
            Text {
                objectName: "openTerminal"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Abrir terminal"
                font: BrandFont.font(12, Font.DemiBold)
                color: ZR.link
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: tabsModel.newTab()
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tabsModel.newTab()
                }
            }
        }
    }
}
