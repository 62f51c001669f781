import QtQuick
import Zephra
import ZephraServices

// The "Conectores" card: the session's MCP connectors with a state dot, the
// tool count or what went wrong, and "Abrir Conectores" when one needs
// attention and the settings can be opened from here.
Column {
    id: section
    // The model's connector list (roles name, kind, tools, message, needsAttention).
    property var connectors: null
    property bool needsAttention: false
    property bool canOpen: false
    signal openConnectors()

    width: parent ? parent.width : 0
    spacing: 8

    Text {
        visible: rows.count === 0
        text: "Nenhum conector nesta sessão"
        font: BrandFont.font(12.5, Font.Normal)
        color: ZR.inkMuted
    }

    Repeater {
        id: rows
        model: section.connectors
        Column {
            id: row
            width: section.width
            spacing: 3
            readonly property var problem: InspectorText.connectorProblem(model.kind, model.message)
            Accessible.role: Accessible.StaticText
            Accessible.name: model.name + ": " + InspectorText.connectorStatus(model.kind, model.tools, model.message)

            Item {
                width: parent.width
                height: nameText.implicitHeight
                Rectangle {
                    width: 7
                    height: 7
                    radius: 3.5
                    anchors.verticalCenter: parent.verticalCenter
                    color: model.kind === "connected" ? ZR.success : model.kind === "needsLogin" ? ZR.warning : ZR.destructive
                }
                Text {
                    id: nameText
                    x: 15
                    width: Math.max(0, (toolCount.visible ? toolCount.x - 6 : parent.width) - x)
                    text: model.name
                    textFormat: Text.PlainText
                    font: BrandFont.font(12.5, Font.Normal)
                    color: ZR.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    id: toolCount
                    visible: model.kind === "connected"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: InspectorText.plural(model.tools, "ferramenta", "ferramentas")
                    font: BrandFont.font(11.5, Font.Normal)
                    color: ZR.inkMuted
                }
            }
            Text {
                visible: row.problem !== null && row.problem !== undefined
                x: 15
                width: parent.width - 15
                text: row.problem || ""
                textFormat: Text.PlainText
                font: BrandFont.font(11.5, Font.Normal)
                color: ZR.inkMuted
                elide: Text.ElideRight
                maximumLineCount: 1
                HoverHandler { id: problemHover }
                ZRToolTip { text: row.problem || ""; shown: problemHover.hovered }
            }
        }
    }

    Item {
        objectName: "openConnectors"
        visible: rows.count > 0 && section.canOpen && section.needsAttention
        width: openLabel.implicitWidth
        height: openLabel.implicitHeight + 4
        Accessible.role: Accessible.Button
        Accessible.name: "Abrir Conectores"
        Accessible.onPressAction: section.openConnectors()
        Row {
            id: openLabel
            y: 2
            spacing: 3
            Text {
                text: "Abrir Conectores"
                font: BrandFont.font(11.5, Font.DemiBold)
                color: ZR.link
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.up.right"
                size: 10
                color: ZR.link
                Accessible.ignored: true
            }
        }
        MouseArea {
            id: openArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: section.openConnectors()
        }
        ZRToolTip {
            text: "Abre os Conectores nos ajustes. Esta sessão continua com os conectores de agora; as próximas usam o que você ajustar lá."
            shown: openArea.containsMouse
        }
    }
}
