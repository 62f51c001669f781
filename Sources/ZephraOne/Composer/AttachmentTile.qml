import QtQuick
import Zephra
import ZephraServices

// One attached file or folder: its icon, name and kind, and, when
// `removable`, a button that asks to take it off.
Rectangle {
    id: tile
    property string path
    property bool removable: false
    signal remove()

    readonly property string name: ComposerSupport.attachmentName(path)
    implicitWidth: row.implicitWidth + 6 + (removable ? 6 : 10)
    implicitHeight: row.implicitHeight + 10
    width: implicitWidth
    height: implicitHeight
    radius: 10
    color: ZR.surface
    border.width: 1
    border.color: ZR.border
    Accessible.role: Accessible.StaticText
    Accessible.name: "Anexo " + name

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: !ZR.snapshot
        acceptedButtons: Qt.NoButton
    }
    ZRToolTip { text: tile.path; shown: hover.containsMouse && !closeMouse.containsMouse }

    Row {
        id: row
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Rectangle {
            width: 26
            height: 26
            radius: 7
            color: ZR.accentSoft
            Icon { anchors.centerIn: parent; name: ComposerSupport.attachmentSymbol(tile.path); size: 12; color: ZR.link }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                text: tile.name
                textFormat: Text.PlainText
                font: BrandFont.font(12, Font.Medium)
                color: ZR.ink
                width: Math.min(implicitWidth, 150)
                elide: Text.ElideMiddle
            }
            Text {
                text: ComposerSupport.attachmentKind(tile.path)
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 10
                color: ZR.inkMuted
            }
        }
        Item {
            visible: tile.removable
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: "Tirar " + tile.name
            Icon { anchors.centerIn: parent; name: "xmark"; size: 9; color: ZR.inkMuted }
            MouseArea {
                id: closeMouse
                anchors.fill: parent
                hoverEnabled: !ZR.snapshot
                cursorShape: Qt.PointingHandCursor
                onClicked: tile.remove()
            }
            ZRToolTip { text: "Tirar o anexo"; shown: closeMouse.containsMouse }
        }
    }
}
