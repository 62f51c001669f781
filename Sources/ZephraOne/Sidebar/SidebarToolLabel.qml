import QtQuick
import Zephra

// The drawn content of a tool row: icon, title and the hover fill. The
// title takes the link colour only with a link tint.
Item {
    id: label
    property string title
    property string icon
    property color tint: ZR.ink
    property bool hovering: false

    implicitHeight: 28
    implicitWidth: row.implicitWidth + 16

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: label.hovering ? ZR.secondaryTint : "transparent"
    }
    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 20
            height: 20
            Icon { anchors.centerIn: parent; name: label.icon; color: label.tint; size: 13 }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: label.title
            font: BrandFont.font(12.5, Font.DemiBold)
            color: Qt.colorEqual(label.tint, ZR.link) ? ZR.link : ZR.ink
        }
    }
}
