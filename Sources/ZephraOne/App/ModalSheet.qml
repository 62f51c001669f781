import QtQuick
import Zephra

// A sheet over the window: dims everything under it, swallows the pointer,
// and shows its content centred near the top. It never closes by itself;
// whoever sets `shown` decides.
Item {
    id: host
    property bool shown: false
    property Component content: null
    readonly property Item sheet: loader.item

    anchors.fill: parent
    visible: shown
    z: 500

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.28)
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: wheel => wheel.accepted = true }
    }
    Loader {
        id: loader
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(24, Math.min(120, (parent.height - height) / 3))
        active: host.shown
        sourceComponent: host.content
        focus: true
        onLoaded: item.forceActiveFocus()
    }
}
