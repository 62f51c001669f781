import QtQuick
import QtQuick.Layouts
import Zephra

// The tray panel: the brand and the account's credits, the code sessions the
// activity tracker follows grouped by state, and four actions. Always dark;
// every row closes the panel (dismissed) before it acts.
Rectangle {
    id: panel
    // [{state, title, entries: [{id, title, project, projectName}]}], as the tracker groups them.
    property var groups: []
    property bool signedIn: false
    // The last credit balance loaded: {limit, available, renewsOn, unlimited}, or null.
    property var balance: null
    // The hot key's display text while it works, else "".
    property string shortcutText: ""

    signal dismissed()
    signal openSession(string id, string project)
    signal newQuestion()
    signal openApp()
    signal openSettings()
    signal quit()

    readonly property bool hasBalance: signedIn && balance !== null && balance !== undefined
    readonly property bool limited: hasBalance && !balance.unlimited
    readonly property real fractionLeft: limited && balance.limit >= 1 ? Math.max(0, Math.min(1, balance.available / balance.limit)) : 0
    readonly property bool isLow: limited && balance.limit > 0
        && (balance.available / balance.limit <= 0 || Math.min(1, balance.available / balance.limit) < 0.1)

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 12
    color: ZR.glassMenu
    radius: 10
    border.width: 0.5
    border.color: ZR.panelStroke

    component PanelRowItem: Rectangle {
        id: row
        default property alias content: rowContent.data
        property string toolTip: ""
        signal activated()
        Layout.fillWidth: true
        implicitHeight: rowContent.implicitHeight + 12
        radius: 8
        color: hover.hovered ? ZR.panelHover : "transparent"
        RowLayout {
            id: rowContent
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            spacing: 8
        }
        HoverHandler { id: hover }
        TapHandler { onTapped: row.activated() }
        ZRToolTip { shown: hover.hovered; text: row.toolTip }
    }

    component PanelSeparatorItem: Item {
        Layout.fillWidth: true
        implicitHeight: 6.5
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            width: parent.width - 16
            height: 0.5
            color: ZR.panelStroke
        }
    }

    component ActionRow: PanelRowItem {
        property string symbol
        property string title
        property string shortcut: ""
        Item {
            implicitWidth: 16
            implicitHeight: 16
            Icon { anchors.centerIn: parent; name: symbol; size: 11; color: ZR.panelText }
        }
        Text { text: title; font: BrandFont.font(12.5, Font.Medium); color: ZR.panelText }
        Item { Layout.fillWidth: true; implicitWidth: 4 }
        Text { visible: shortcut !== ""; text: shortcut; font: BrandFont.font(11); color: ZR.panelMuted }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 6
        spacing: 2

        // Header: brand and credits, then the bar and usage of a limited balance.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 6
            Layout.bottomMargin: 4
            spacing: 7
            Item {
                Layout.fillWidth: true
                implicitHeight: 18
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    TessalyMark { size: 16; color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Tessaly"
                        font: BrandFont.font(13, Font.DemiBold)
                        color: ZR.panelText
                    }
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !panel.signedIn
                    text: "Não conectado"
                    font: BrandFont.font(11)
                    color: ZR.panelMuted
                }
                QuietDots {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: panel.signedIn && !panel.hasBalance
                    color: ZR.panelMuted
                    size: 4
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: panel.hasBalance
                    text: !panel.hasBalance ? "" : panel.balance.unlimited ? "Sem limite" : panel.balance.available + " créditos"
                    font: BrandFont.font(11.5, Font.DemiBold)
                    color: panel.isLow ? ZR.panelDestructive : ZR.panelText
                }
            }
            Item {
                visible: panel.limited
                Layout.fillWidth: true
                implicitHeight: 4
                Rectangle { anchors.fill: parent; radius: 2; color: ZR.panelStroke }
                Rectangle {
                    height: 4
                    radius: 2
                    width: Math.max(4, parent.width * panel.fractionLeft)
                    color: panel.isLow ? ZR.panelDestructive : ZR.primary
                }
            }
            Text {
                visible: panel.limited
                text: !panel.limited ? "" : panel.balance.available + " de " + panel.balance.limit + " créditos"
                    + (panel.balance.renewsOn ? " · renova " + panel.balance.renewsOn : "")
                font: BrandFont.font(10.5)
                color: ZR.panelMuted
            }
        }

        PanelSeparatorItem {}

        Text {
            visible: panel.groups.length === 0
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            text: "Nenhuma sessão em andamento."
            font: BrandFont.font(11.5)
            color: ZR.panelMuted
        }

        Repeater {
            model: panel.groups
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 5
                    Layout.bottomMargin: 1
                    text: modelData.title.toUpperCase()
                    font.family: BrandFont.family
                    font.pixelSize: 10 // 9.5 points, rounded as the brand font rounds
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1
                    color: ZR.panelMuted
                }
                Repeater {
                    model: modelData.entries
                    delegate: PanelRowItem {
                        id: sessionRow
                        required property var modelData
                        toolTip: "Abrir \u201c" + modelData.title + "\u201d"
                        onActivated: {
                            panel.dismissed()
                            panel.openSession(modelData.id, modelData.project)
                        }
                        Item {
                            implicitWidth: 16
                            implicitHeight: 16
                            QuietDots {
                                anchors.centerIn: parent
                                visible: sessionRow.modelData.state === "running"
                                color: ZR.panelMuted
                                size: 3
                            }
                            Icon {
                                anchors.centerIn: parent
                                visible: sessionRow.modelData.state !== "running"
                                name: sessionRow.modelData.state === "waiting" ? "hand.raised.fill" : "checkmark.circle.fill"
                                size: sessionRow.modelData.state === "waiting" ? 10 : 11
                                color: sessionRow.modelData.state === "waiting" ? ZR.link : ZR.panelSuccess
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                Layout.fillWidth: true
                                text: sessionRow.modelData.title
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: BrandFont.font(12.5, Font.Medium)
                                color: ZR.panelText
                            }
                            Text {
                                Layout.fillWidth: true
                                text: sessionRow.modelData.projectName
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: BrandFont.font(10.5)
                                color: ZR.panelMuted
                            }
                        }
                    }
                }
            }
        }

        PanelSeparatorItem {}

        ActionRow {
            symbol: "square.and.pencil"; title: "Nova pergunta"; shortcut: panel.shortcutText
            onActivated: { panel.dismissed(); panel.newQuestion() }
        }
        ActionRow {
            symbol: "macwindow"; title: "Abrir Tessaly"
            onActivated: { panel.dismissed(); panel.openApp() }
        }
        ActionRow {
            symbol: "gearshape"; title: "Ajustes…"; shortcut: "Ctrl+,"
            onActivated: { panel.dismissed(); panel.openSettings() }
        }
        PanelSeparatorItem {}
        ActionRow {
            symbol: "power"; title: "Sair"; shortcut: "Ctrl+Q"
            onActivated: { panel.dismissed(); panel.quit() }
        }
    }
}
