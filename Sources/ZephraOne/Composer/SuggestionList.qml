import QtQuick
import Zephra

// The list of file mentions or slash commands under the text being typed:
// at most nine rows in view, the highlighted one kept visible, and a footer
// with the keys. `items`: [{id, title, subtitle, kind: "file"|"command", value}].
Item {
    id: list
    property var items: []
    property int selected: 0
    property string hovered: ""
    signal choose(var item)

    readonly property int count: items ? items.length : 0
    readonly property real rowsHeight: 28 * Math.min(count, 9)

    implicitHeight: rowsHeight + footer.height
    height: implicitHeight
    Accessible.role: Accessible.List
    Accessible.name: "Sugestões"

    onSelectedChanged: if (!ZR.snapshot && selected >= 0 && selected < count) rows.positionViewAtIndex(selected, ListView.Contain)

    SoftShadow {
        anchors.fill: parent
        color: ZR.shadowPanel
        radius: 22
        offsetY: 8
        cornerRadius: 18
    }
    Rectangle {
        id: card
        anchors.fill: parent
        radius: 18
        color: ZR.surface
        clip: true

        ListView {
            id: rows
            width: parent.width
            height: list.rowsHeight
            model: list.items
            interactive: !ZR.snapshot
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            delegate: Item {
                id: entry
                required property var modelData
                required property int index
                width: rows.width
                height: 28
                readonly property bool isSelected: entry.index === list.selected
                Cascade {
                index: entry.index
                anchors.fill: parent
                Rectangle {
                    width: rows.width
                    height: 28
                    color: entry.isSelected ? ZR.accentSoft : list.hovered === entry.modelData.id ? ZR.secondaryTint : "transparent"
                    Row {
                        x: 12
                        width: parent.width - 24
                        height: parent.height
                        spacing: 8
                        Item {
                            width: 14
                            height: parent.height
                            Icon {
                                anchors.centerIn: parent
                                name: entry.modelData.kind === "command" ? "slash.circle" : "doc.text"
                                size: 11
                                color: entry.isSelected ? ZR.link : ZR.inkMuted
                            }
                        }
                        Text {
                            id: title
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.title
                            textFormat: Text.PlainText
                            font: BrandFont.font(12.5, Font.Medium)
                            color: ZR.ink
                            width: Math.min(implicitWidth, parent.width - 22)
                            elide: Text.ElideRight
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: (entry.modelData.subtitle || "") !== ""
                            text: entry.modelData.subtitle || ""
                            textFormat: Text.PlainText
                            font: BrandFont.font(11.5, Font.Normal)
                            color: ZR.inkMuted
                            width: Math.max(0, parent.width - 22 - title.width - 8)
                            elide: Text.ElideRight
                        }
                    }
                    MouseArea {
                        id: mouse
                        anchors.fill: parent
                        hoverEnabled: !ZR.snapshot
                        cursorShape: Qt.PointingHandCursor
                        onEntered: list.hovered = entry.modelData.id
                        onExited: if (list.hovered === entry.modelData.id) list.hovered = ""
                        onClicked: list.choose(entry.modelData)
                    }
                    ZRToolTip {
                        shown: mouse.containsMouse
                        text: entry.modelData.subtitle ? entry.modelData.title + " — " + entry.modelData.subtitle : entry.modelData.title
                    }
                }
                }
            }
        }

        Item {
            id: footer
            y: list.rowsHeight
            width: parent.width
            height: 28
            Rectangle { width: parent.width; height: 1; color: ZR.border }
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 14
                Repeater {
                    model: ["↑↓ navegar", "⏎ escolher", "esc fechar"]
                    Text { text: modelData; font: BrandFont.font(10.5, Font.Normal); color: ZR.inkMuted }
                }
            }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: list.count >= 10
                text: list.count + " opções"
                font: BrandFont.font(10.5, Font.Normal)
                color: ZR.inkMuted
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: "transparent"
        border.width: 1
        border.color: ZR.border
    }
}
