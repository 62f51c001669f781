import QtQuick
import Zephra

// The circular progress indicator: spokes fading round a centre, turning in
// steps. Still under reduced motion and in snapshots, as every repeating
// indicator is.
Item {
    id: spinner
    property color color: ZR.inkMuted
    property real size: 16
    readonly property int spokes: 8
    readonly property bool still: ZR.reduceMotion || ZR.snapshot || !visible

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: "Carregando"

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: spinner.spokes
            Rectangle {
                required property int index
                width: Math.max(1.5, spinner.size * 0.11)
                height: spinner.size * 0.28
                radius: width / 2
                color: spinner.color
                opacity: 0.25 + 0.75 * (index + 1) / spinner.spokes
                x: (spinner.size - width) / 2
                y: 0
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spinner.size / 2
                    angle: index * 360 / spinner.spokes
                }
            }
        }
        // One even turn a second.
        NumberAnimation on rotation {
            running: !spinner.still
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            easing.type: Easing.Linear
        }
    }
}
