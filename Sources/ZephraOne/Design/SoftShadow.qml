import QtQuick
import Zephra

// A soft shadow drawn as stacked translucent shapes, so it looks the same on
// every scene-graph backend (the software one has no shader effects).
// Place it behind the shape it belongs to, filling the same rectangle.
Item {
    id: shadow
    property color color: "black"
    property real radius: 12       // blur radius
    property real cornerRadius: 0
    property real offsetX: 0
    property real offsetY: 0
    readonly property int steps: 6

    visible: color.a > 0
    Repeater {
        model: shadow.steps
        Rectangle {
            readonly property real spread: shadow.radius * (index + 1) / shadow.steps
            x: shadow.offsetX - spread / 2
            y: shadow.offsetY - spread / 2
            width: shadow.width + spread
            height: shadow.height + spread
            radius: shadow.cornerRadius + spread / 2
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a * 1.6 / shadow.steps * (1 - index / shadow.steps))
        }
    }
}
