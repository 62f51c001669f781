import QtQuick
import Zephra

// A slowly breathing status dot.
Rectangle {
    id: dot
    property real size: 8
    readonly property bool still: ZR.reduceMotion || ZR.snapshot

    width: size
    height: size
    radius: size / 2
    color: ZR.link
    scale: 0.92
    opacity: still ? 1 : 0.7
    Accessible.ignored: true
    SequentialAnimation {
        running: !dot.still
        loops: Animation.Infinite
        ParallelAnimation {
            NumberAnimation { target: dot; property: "scale"; to: 1.08; duration: 1100; easing.type: Easing.InOutQuad }
            NumberAnimation { target: dot; property: "opacity"; to: 1; duration: 1100; easing.type: Easing.InOutQuad }
        }
        ParallelAnimation {
            NumberAnimation { target: dot; property: "scale"; to: 0.92; duration: 1100; easing.type: Easing.InOutQuad }
            NumberAnimation { target: dot; property: "opacity"; to: 0.7; duration: 1100; easing.type: Easing.InOutQuad }
        }
    }
}
