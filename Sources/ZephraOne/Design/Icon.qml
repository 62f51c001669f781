import QtQuick
import Zephra

// A symbol from the one icon table, drawn in `color`.
Item {
    id: icon
    property string name
    property color color: ZR.ink
    property real size: 16

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: icon.size
        height: icon.size
        sourceSize: Qt.size(Math.ceil(icon.size * 2), Math.ceil(icon.size * 2))
        source: icon.name ? "image://icon/" + icon.name + "?" + Qt.rgba(icon.color.r, icon.color.g, icon.color.b, 1) : ""
        opacity: icon.color.a
        smooth: true
        cache: true
    }
}
