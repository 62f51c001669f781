import QtQuick
import Zephra

// A run of tool steps under one caption, closed at first.
Column {
    id: root
    // {title, steps: [{call, followUps: [call]}], thoughts: [text]}
    property var group: ({})
    property bool expanded: false
    readonly property var steps: group.steps || []
    readonly property var thoughts: group.thoughts || []

    spacing: 8

    Item {
        width: root.width
        height: 22
        Accessible.role: Accessible.Button
        Accessible.name: root.group.title || ""
        Accessible.description: root.expanded ? "Fecha a lista de passos" : "Abre a lista de passos"
        Row {
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Icon { name: "list.bullet"; size: 12; color: ZR.inkMuted; anchors.verticalCenter: parent.verticalCenter }
            Text { text: root.group.title || ""; font: BrandFont.font(12.5, Font.DemiBold); color: ZR.ink }
            Icon { name: "chevron.right"; size: 9; color: ZR.inkMuted; rotation: root.expanded ? 90 : 0; anchors.verticalCenter: parent.verticalCenter }
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.expanded = !root.expanded }
    }
    Column {
        visible: root.expanded
        width: root.width
        spacing: 8
        ThinkingBody {
            visible: root.thoughts.length > 0
            width: parent.width
            text: root.thoughts.join("\n\n")
        }
        Repeater {
            model: root.expanded ? root.steps : []
            Column {
                required property var modelData
                readonly property int followUps: (modelData.followUps || []).length
                width: parent.width
                spacing: 4
                ToolCallRow { width: parent.width; call: modelData.call }
                Text {
                    visible: parent.followUps > 0
                    leftPadding: 12
                    text: parent.followUps === 1 ? "Leu a saída 1 vez" : "Leu a saída " + parent.followUps + " vezes"
                    font: BrandFont.font(11)
                    color: ZR.inkMuted
                }
            }
        }
    }
}
