import QtQuick
import QtQuick.Controls
import Zephra

// The next steps the agent suggested under its last answer; a click sends one.
Row {
    id: chips
    property var steps: []
    signal send(string step)

    spacing: 8
    leftPadding: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: "Próximos passos sugeridos"

    Repeater {
        model: chips.steps
        Cascade {
            id: cascade
            readonly property string step: modelData
            index: model.index
            Rectangle {
                height: 28
                width: label.implicitWidth + 22
                radius: height / 2
                color: ZR.secondaryTint
                border.width: 1
                border.color: ZR.border
                Accessible.role: Accessible.Button
                Accessible.name: cascade.step
                Accessible.description: "Enviar: " + cascade.step
                Row {
                    id: label
                    anchors.centerIn: parent
                    spacing: 5
                    Icon { name: "arrow.turn.down.right"; size: 9; color: ZR.link; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: cascade.step; font: BrandFont.font(12, Font.Medium); color: ZR.link }
                }
                MouseArea {
                    objectName: "chip" + cascade.index
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: chips.send(cascade.step)
                    ToolTip.text: "Enviar: " + cascade.step
                    ToolTip.visible: containsMouse
                    ToolTip.delay: 700
                }
            }
        }
    }
}
