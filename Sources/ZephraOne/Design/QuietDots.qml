import QtQuick
import Zephra

// Three softly bobbing dots: work in progress.
Row {
    id: dots
    property color color: ZR.link
    property real size: 7
    readonly property bool still: ZR.reduceMotion || ZR.snapshot

    spacing: 0.8 * size
    Accessible.ignored: true
    Repeater {
        model: 3
        Rectangle {
            id: dot
            width: dots.size
            height: dots.size
            radius: dots.size / 2
            color: dots.color
            property bool phase: false
            transform: Translate { y: dot.phase ? -0.6 * dots.size : 0.2 * dots.size }
            opacity: dot.phase || dots.still ? 1 : 0.45
            SequentialAnimation on phase {
                running: !dots.still
                loops: Animation.Infinite
                PauseAnimation { duration: 150 * index }
                PropertyAction { value: true }
                PauseAnimation { duration: 450 }
                PropertyAction { value: false }
                PauseAnimation { duration: 450 - 150 * index }
            }
        }
    }
}
