import QtQuick
import Zephra

// The agent's to-do list with a mark per item.
Column {
    id: list
    // [{content, status: "pending"|"inProgress"|"completed", activeForm}]
    property var todos: []

    width: 320
    padding: 14
    spacing: 8
    Text { text: "Tarefas"; font: BrandFont.font(13.5, Font.DemiBold); color: ZR.ink }
    Repeater {
        model: list.todos
        Row {
            required property var modelData
            readonly property string status: modelData.status || "pending"
            spacing: 8
            Icon {
                name: parent.status === "completed" ? "checkmark.circle.fill" : parent.status === "inProgress" ? "circle.dotted" : "circle"
                size: 14
                color: parent.status === "completed" ? ZR.success : parent.status === "inProgress" ? ZR.link : ZR.inkMuted
            }
            Text {
                width: 264
                text: parent.status === "inProgress" ? parent.modelData.activeForm : parent.modelData.content
                font: parent.status === "completed" ? Qt.font({ family: BrandFont.family, pixelSize: 13, strikeout: true }) : BrandFont.font(13)
                color: parent.status === "completed" ? ZR.inkMuted : ZR.ink
                wrapMode: Text.Wrap
            }
        }
    }
}
