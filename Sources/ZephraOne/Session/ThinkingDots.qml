import QtQuick
import Zephra

// Three dots that swell in turn while the agent works; still when motion is
// reduced or in a snapshot.
Item {
    id: root
    readonly property bool still: Motion.reduce || Motion.still
    property real t: 0
    implicitWidth: 22
    implicitHeight: 14
    Accessible.ignored: true

    FrameAnimation {
        running: !root.still && root.visible
        onTriggered: root.t += frameTime
    }
    Row {
        anchors.centerIn: parent
        spacing: 3
        Repeater {
            model: 3
            Rectangle {
                required property int index
                readonly property real v: root.still ? 1 : (Math.sin(4.5 * root.t - 0.9 * index) + 1) / 2
                width: 5
                height: 5
                radius: 2.5
                color: ZR.link
                scale: 0.7 + 0.5 * v
                opacity: 0.45 + 0.55 * v
            }
        }
    }
}
