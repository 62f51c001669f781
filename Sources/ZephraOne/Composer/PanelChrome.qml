import QtQuick
import Zephra

// The background of the composer's panels: a dark tinted card with an inner
// border and a deep soft shadow.
Item {
    SoftShadow {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 22
        offsetY: 12
        cornerRadius: 14
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: ZR.glassMenu
        border.width: 1
        border.color: ZR.panelStroke
    }
}
