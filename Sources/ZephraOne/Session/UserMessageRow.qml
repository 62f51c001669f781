import QtQuick
import Zephra

// A sent prompt: its attached files as tiles, then its text in the bubble,
// both at the trailing edge. `attachments` are the paths the row split off
// the prompt; a prompt of attachments alone has no bubble.
Column {
    id: root
    property string text
    property var attachments: []
    spacing: 6

    Item {
        visible: tiles.count > 0
        width: root.width
        height: tileRow.height
        Row {
            id: tileRow
            objectName: "userAttachments"
            anchors.right: parent.right
            spacing: 8
            Repeater {
                id: tiles
                model: root.attachments || []
                AttachmentTile {
                    required property var modelData
                    path: modelData
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
    UserBubble {
        objectName: "userBubble"
        visible: root.text !== ""
        width: root.width
        text: root.text
    }
}
