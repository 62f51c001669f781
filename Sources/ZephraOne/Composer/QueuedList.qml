import QtQuick
import Zephra

// The prompts sent while the agent works, in the order they will go; each
// can be taken back. `items`: [{id, text}].
Column {
    id: queue
    property var items: []
    signal remove(string id)

    spacing: 4
    Accessible.role: Accessible.List
    Accessible.name: "Mensagens na fila"

    Repeater {
        model: queue.items
        delegate: Item {
            id: entry
            required property var modelData
            required property int index
            width: queue.width
            height: 32
            Cascade {
                index: entry.index
                anchors.fill: parent
                Rectangle {
                    width: queue.width
                    height: 32
                    radius: 10
                    color: ZR.glassStrong
                    border.width: 1
                    border.color: ZR.border
                    Icon {
                        id: clock
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "clock"
                        size: 11
                        color: ZR.inkMuted
                    }
                    Text {
                        x: clock.x + clock.width + 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: position.x - x - 6
                        text: entry.modelData.text
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        font: BrandFont.font(12, Font.Normal)
                        color: ZR.ink
                    }
                    Text {
                        id: position
                        x: close.x - 8 - width
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.index === 0 ? "a seguir" : "na fila"
                        font: BrandFont.font(10.5, Font.Normal)
                        color: ZR.inkMuted
                    }
                    Item {
                        id: close
                        x: parent.width - 12 - width
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        Accessible.role: Accessible.Button
                        Accessible.name: "Tirar da fila: " + entry.modelData.text
                        Icon { anchors.centerIn: parent; name: "xmark"; size: 10; color: ZR.inkMuted }
                        MouseArea {
                            id: closeMouse
                            anchors.fill: parent
                            hoverEnabled: !ZR.snapshot
                            cursorShape: Qt.PointingHandCursor
                            onClicked: queue.remove(entry.modelData.id)
                        }
                        ZRToolTip { text: "Tirar da fila"; shown: closeMouse.containsMouse }
                    }
                }
            }
        }
    }
}
