import QtQuick
import Zephra

// A dot sending out a fading ring.
Item {
    id: pulse
    property color color: ZR.link
    property real size: 8
    readonly property bool still: ZR.reduceMotion || ZR.snapshot

    width: size
    height: size
    Accessible.ignored: true
    Rectangle {
        id: ring
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: pulse.color
        opacity: 0.5
        ParallelAnimation {
            running: !pulse.still
            loops: Animation.Infinite
            NumberAnimation { target: ring; property: "scale"; from: 1; to: 2.6; duration: 1200; easing.type: Easing.OutCubic }
            NumberAnimation { target: ring; property: "opacity"; from: 0.5; to: 0; duration: 1200; easing.type: Easing.OutCubic }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: pulse.color
    }
}
