import QtQuick
import Zephra
import QtQuick.Shapes
import ZephraServices

// The brand's glowing horizon behind the welcome screen: a disc rising from
// the right edge or a dome rising from the bottom.
Item {
    id: horizon
    property string side: "right"   // "right" or "bottom"
    property real strength: 0.35     // opacity of the glow

    readonly property rect frame: Bridge.horizonFrame(side, width, height)
    readonly property color glowColor: "#F7CF49"

    clip: true
    enabled: false
    Accessible.ignored: true

    // The glow: rings of fading yellow outside the ellipse (a 30-point blur).
    Repeater {
        model: 8
        Shape {
            readonly property real spread: 30 * (index + 1) / 8
            anchors.fill: parent
            visible: horizon.strength > 0
            ShapePath {
                strokeWidth: 30 / 8 + 1
                strokeColor: Qt.rgba(1, 0.81, 0.29, horizon.strength * 0.35 * (1 - index / 8))
                fillColor: "transparent"
                PathAngleArc {
                    centerX: horizon.frame.x + horizon.frame.width / 2
                    centerY: horizon.frame.y + horizon.frame.height / 2
                    radiusX: horizon.frame.width / 2 + spread / 2
                    radiusY: horizon.frame.height / 2 + spread / 2
                    startAngle: 0
                    sweepAngle: 360
                }
            }
        }
    }
    // The ellipse itself, filled with the background, and its rim.
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: 2
            strokeColor: Qt.rgba(0.969, 0.812, 0.286, 0.75 * 0.6)
            fillColor: ZR.background
            PathAngleArc {
                centerX: horizon.frame.x + horizon.frame.width / 2
                centerY: horizon.frame.y + horizon.frame.height / 2
                radiusX: horizon.frame.width / 2 - 1
                radiusY: horizon.frame.height / 2 - 1
                startAngle: 0
                sweepAngle: 360
            }
        }
    }
}
